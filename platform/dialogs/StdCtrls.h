#pragma once
// Push buttons and captions as dialogs use them: modal results, the default and cancel
// buttons, and accelerators that always show their underline.

#include <QLabel>
#include <QPointer>
#include <QPushButton>

// A click hands the button's ModalResult to its form. Enter anywhere in the form presses the
// Default button unless a button has the focus, which Enter then presses; Escape presses the
// Cancel button. Keys that a control uses itself (an open drop-down list, say) never get here.
class TButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int ModalResult READ ModalResult WRITE SetModalResult)
    Q_PROPERTY(bool Default READ Default WRITE SetDefault)
    Q_PROPERTY(bool Cancel READ Cancel WRITE SetCancel)

public:
    explicit TButton(QWidget* parent = nullptr);

    int ModalResult() const { return FModalResult; }
    void SetModalResult(int value) { FModalResult = value; }
    bool Default() const { return FDefault; }
    void SetDefault(bool value);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool value) { FCancel = value; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void HandModalResultToForm();
    void WatchWindow();
    bool PressAccelerator(const QKeyEvent& event);
    QList<TButton*> FormButtons() const;

    int FModalResult = 0;
    bool FDefault = false;
    bool FCancel = false;
    QPointer<QWidget> FWindow; // where Enter and Escape arrive when no control takes them
};

// A caption whose accelerator moves the focus to its FocusControl (the buddy) and does nothing
// without one. The accelerator is underlined in any case.
class TLabel : public QLabel {
    Q_OBJECT

public:
    explicit TLabel(QWidget* parent = nullptr);

    QWidget* FocusControl() const { return buddy(); }
    void SetFocusControl(QWidget* control) { setBuddy(control); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool IsCaption() const;
};

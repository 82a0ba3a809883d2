#include "StdCtrls.h"

#include "Forms.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

namespace {

// Some styles hide accelerator underlines until Alt is held; a dialog that is driven by its
// accelerators shows them all the time.
class TAcceleratorStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_UnderlineShortcut)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* AcceleratorStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new TAcceleratorStyle(QApplication::style()->name());
        style->setParent(qApp);
    }
    return style;
}

bool IsEnter(const QKeyEvent& key)
{
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)
        return false;
    return key.modifiers() == Qt::NoModifier
           || (key.modifiers() == Qt::KeypadModifier && key.key() == Qt::Key_Enter);
}

// What Alt+letter would trigger: the accelerator of `text` ("&Mat eo" answers to m).
bool HasAccelerator(const QString& text, const QKeySequence& wanted)
{
    return text.contains(u'&') && QKeySequence::mnemonic(text) == wanted;
}

} // namespace

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    setStyle(AcceleratorStyle());
    // Enter presses a focused button, as in any dialog.
    setAutoDefault(true);
    connect(this, &QAbstractButton::clicked, this, &TButton::HandModalResultToForm);
    WatchWindow();
}

void TButton::SetDefault(bool value)
{
    FDefault = value;
    setDefault(value);
}

void TButton::HandModalResultToForm()
{
    if (TForm* form = GetParentForm(this))
        form->SetModalResult(FModalResult);
}

void TButton::WatchWindow()
{
    QWidget* current = window() != this ? window() : nullptr;
    if (current == FWindow)
        return;
    if (FWindow)
        FWindow->removeEventFilter(this);
    FWindow = current;
    if (FWindow)
        FWindow->installEventFilter(this);
}

bool TButton::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        WatchWindow();
    return QPushButton::event(event);
}

// Enter and Escape reach the window when the control that had them did not use them.
bool TButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FWindow && event->type() == QEvent::KeyPress && isVisible() && isEnabled()) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        if ((FDefault && IsEnter(key)) || (FCancel && key.matches(QKeySequence::Cancel))) {
            click();
            return true;
        }
    }
    return QPushButton::eventFilter(watched, event);
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    if (PressAccelerator(*event)) {
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// A focused button takes no text, so in a dialog the letters of the accelerators work without
// Alt while it has the focus; they do what Alt+letter does.
bool TButton::PressAccelerator(const QKeyEvent& event)
{
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString typed = event.text();
    if (typed.size() != 1 || !typed.front().isPrint() || typed.front().isSpace())
        return false;
    const auto letter = Qt::Key(typed.front().toUpper().unicode());
    const QKeySequence wanted(QKeyCombination(Qt::AltModifier, letter));
    for (QWidget* widget : window()->findChildren<QWidget*>()) {
        if (widget->window() != window() || !widget->isVisible() || !widget->isEnabled())
            continue;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (!HasAccelerator(button->text(), wanted))
                continue;
            button->animateClick();
            return true;
        }
        auto* label = qobject_cast<QLabel*>(widget);
        QWidget* buddy = label ? label->buddy() : nullptr;
        if (!buddy || !buddy->isEnabled() || !HasAccelerator(label->text(), wanted))
            continue;
        if (buddy->focusPolicy() != Qt::NoFocus)
            buddy->setFocus(Qt::ShortcutFocusReason);
        if (auto* button = qobject_cast<QAbstractButton*>(buddy))
            button->animateClick();
        return true;
    }
    return false;
}

// The buttons of this button's window; forms that it owns are windows of their own.
QList<TButton*> TButton::FormButtons() const
{
    QList<TButton*> buttons = window()->findChildren<TButton*>();
    buttons.removeIf([this](const TButton* button) { return button->window() != window(); });
    return buttons;
}

void TButton::focusInEvent(QFocusEvent* event)
{
    // The focused button is the one Enter presses, so it alone looks like the default.
    if (event->reason() != Qt::PopupFocusReason) {
        for (TButton* other : FormButtons())
            if (other != this)
                other->setDefault(false);
    }
    QPushButton::focusInEvent(event);
}

void TButton::focusOutEvent(QFocusEvent* event)
{
    QPushButton::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason)
        return;
    const QWidget* next = QApplication::focusWidget();
    if (qobject_cast<const TButton*>(next) && next->window() == window())
        return;
    for (TButton* button : FormButtons())
        button->setDefault(button->FDefault);
}

TLabel::TLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

// Plain one-line text: QLabel shows the ampersand itself when there is no buddy, so such
// captions are laid out and drawn here.
bool TLabel::IsCaption() const
{
    return !text().isEmpty() && textFormat() == Qt::PlainText && !wordWrap();
}

QSize TLabel::sizeHint() const
{
    if (!IsCaption())
        return QLabel::sizeHint();
    ensurePolished();
    const QMargins frame = contentsMargins();
    const int extra = 2 * margin();
    return fontMetrics().size(Qt::TextShowMnemonic, text())
           + QSize(frame.left() + frame.right() + extra, frame.top() + frame.bottom() + extra);
}

QSize TLabel::minimumSizeHint() const
{
    return IsCaption() ? sizeHint() : QLabel::minimumSizeHint();
}

void TLabel::paintEvent(QPaintEvent* event)
{
    if (!IsCaption()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption option;
    option.initFrom(this);
    const int m = margin();
    const QRect box = contentsRect().adjusted(m, m, -m, -m);
    const int flags =
        QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextShowMnemonic;
    style()->drawItemText(&painter, box, flags, option.palette, isEnabled(), text(),
                          foregroundRole());
}

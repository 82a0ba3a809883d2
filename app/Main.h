#pragma once
// Unit Main: the main window, a pair of eyes cut out of the desktop, with its popup menu.

#include "Forms.h"
#include "Menus.h"

class TEyes;

class TfmMain : public TForm {
    Q_OBJECT

public:
    explicit TfmMain(QWidget* AOwner);

    TPopupMenu* PopupMenu;
    TMenuItem* miShowCaption;
    TMenuItem* miClose;
    TMenuItem* miStayOnTop;
    TMenuItem* miOptions;
    TMenuItem* N1;

    void FormCreate(QObject* Sender);
    void FormDestroy(QObject* Sender);
    void miShowCaptionClick(QObject* Sender);
    void miCloseClick(QObject* Sender);
    void miStayOnTopClick(QObject* Sender);
    void miOptionsClick(QObject* Sender);

protected:
    void CreateParams(TCreateParams& Params) override;

private:
    TMenuItem* NewMenuItem(const QString& Caption, bool AutoCheck, bool Checked,
                           void (TfmMain::*OnClick)(QObject*));
    void LoadSettings();
    void SaveSettings();

    TEyes* FEyes = nullptr;
    // Loading stopped at a value it could not use: the values after it were never read.
    bool FLoadStopped = false;
};

extern TfmMain* fmMain;

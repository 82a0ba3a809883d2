#include "Main.h"

#include "Eyes.h"
#include "Options.h"

#include <memory>

using namespace Qt::StringLiterals;

TfmMain* fmMain = nullptr;

// The form resource.
TfmMain::TfmMain(QWidget* AOwner) : TForm(AOwner)
{
    setObjectName(u"fmMain"_s);
    SetBorderStyle(bsNone);
    SetBounds(482, 285, Width(), Height());
    SetClientWidth(150);
    SetClientHeight(100);
    SetPixelsPerInch(96);
    SetCaption(u"Plouzavel"_s);
    OnCreate = [this](QObject* Sender) { FormCreate(Sender); };
    OnDestroy = [this](QObject* Sender) { FormDestroy(Sender); };

    PopupMenu = new TPopupMenu(this);
    //                          Caption             AutoCheck Checked OnClick
    miShowCaption = NewMenuItem(u"Diskouez stern"_s, true,     false,  &TfmMain::miShowCaptionClick);
    miStayOnTop   = NewMenuItem(u"Atav a-us"_s,      true,     true,   &TfmMain::miStayOnTopClick);
    miOptions     = NewMenuItem(u"&Dibaboù..."_s,    false,    false,  &TfmMain::miOptionsClick);
    N1            = NewMenuItem(u"-"_s,              false,    false,  nullptr);
    miClose       = NewMenuItem(u"Serriñ"_s,         false,    false,  &TfmMain::miCloseClick);
}

TMenuItem* TfmMain::NewMenuItem(const QString& Caption, bool AutoCheck, bool Checked,
                                void (TfmMain::*OnClick)(QObject*))
{
    auto* item = new TMenuItem(this);
    item->SetCaption(Caption);
    item->SetAutoCheck(AutoCheck);
    item->SetChecked(Checked);
    if (OnClick)
        item->OnClick = [this, OnClick](QObject* Sender) { (this->*OnClick)(Sender); };
    PopupMenu->Items()->Add(item);
    return item;
}

void TfmMain::FormCreate(QObject*)
{
    FEyes = new TEyes(this);
    FEyes->SetAlign(alClient);
    FEyes->SetPopupMenu(PopupMenu);
    FEyes->SetMoveParent(true);
    FEyes->SetTransparent(true);
    FEyes->SetParent(this);
    LoadSettings();
}

void TfmMain::FormDestroy(QObject*)
{
    SaveSettings();
}

// The window stays on top exactly when the item is ticked as its native window is made. Without
// its frame it is layered, so that the eyes' edges blend into the desktop where it composites.
void TfmMain::CreateParams(TCreateParams& Params)
{
    TForm::CreateParams(Params);
    if (miStayOnTop->Checked())
        Params.ExStyle |= WS_EX_TOPMOST;
    if (BorderStyle() == bsNone)
        Params.ExStyle |= WS_EX_LAYERED;
}

void TfmMain::miShowCaptionClick(QObject*)
{
    SetBorderStyle(miShowCaption->Checked() ? bsSizeable : bsNone);
    FEyes->SetTransparent(BorderStyle() == bsNone);
}

void TfmMain::miStayOnTopClick(QObject*)
{
    RecreateWnd();
}

void TfmMain::miOptionsClick(QObject*)
{
    // Made for this one run and freed when it ends, also when an error leaves Execute.
    const auto Options = std::make_unique<TfmOptions>(this);
    Options->Execute(*FEyes);
}

void TfmMain::miCloseClick(QObject*)
{
    Close();
}

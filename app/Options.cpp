#include "Options.h"

#include "Eyes.h"
#include "ui_Options.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>

#include <utility>

namespace {

// The captions were laid out for an 8-point bitmap font whose em is 11 pixels at 96 dpi.
// Fonts with Arial's widths come closest to it; the condensed DejaVu is the narrowest common
// fallback. The size drops only where none of these exists and a caption would run into the
// control it names.
const QStringList DialogFontFamilies{
    QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),       QStringLiteral("Arial"),
    QStringLiteral("Helvetica"),       QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans Condensed"),
};
constexpr int DialogFontPixels = 11;
constexpr int SmallestFontPixels = 8;
// Free space between the end of a caption and its control.
constexpr int CaptionGap = 3;

// Labels take the size of their text, centred on the line the form gives them.
void SizeToText(QLabel& Label)
{
    const QRect place = Label.geometry();
    const QSize size = Label.sizeHint();
    Label.setGeometry(place.left(), place.top() + (place.height() - size.height()) / 2, size.width(),
                      size.height());
}

} // namespace

TfmOptions::TfmOptions(QWidget* AOwner) : TForm(AOwner), ui(std::make_unique<Ui::fmOptions>())
{
    ui->setupUi(this);
    // The form holds its controls with a 5-pixel border round them; the dialog frame keeps
    // that size fixed.
    const QSize client = size();
    SetBorderStyle(bsDialog);
    SetClientWidth(client.width());
    SetClientHeight(client.height());
    SetPixelsPerInch(96);
    SetPosition(poMainFormCenter);
    UseDialogFont();
    // The first field in the tab order is where the user starts.
    ui->edSplitPct->setFocus(Qt::TabFocusReason);
    OnShow = [this](QObject* Sender) { FormShow(Sender); };
    OnClose = [this](QObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
}

TfmOptions::~TfmOptions() = default;

void TfmOptions::UseDialogFont()
{
    const std::pair<QLabel*, QWidget*> captions[] = {
        {ui->laOutline, ui->cbOutline},   {ui->laCenter, ui->cbCenter},     {ui->laPupil, ui->cbPupil},
        {ui->laSplitPct, ui->edSplitPct}, {ui->laThickPct, ui->edThickPct}, {ui->Label1, ui->edPupilPct},
    };
    QFont font;
    font.setFamilies(DialogFontFamilies);
    font.setStyleHint(QFont::SansSerif);
    const auto fits = [&] {
        const QFontMetrics metrics(font);
        for (const auto& [label, control] : captions) {
            const int room = control->x() - label->x() - CaptionGap;
            if (metrics.size(Qt::TextShowMnemonic, label->text()).width() > room)
                return false;
        }
        return true;
    };
    int pixels = DialogFontPixels;
    font.setPixelSize(pixels);
    while (pixels > SmallestFontPixels && !fits())
        font.setPixelSize(--pixels);
    setFont(font);
    for (const auto& caption : captions)
        SizeToText(*caption.first);
}

bool TfmOptions::Execute(TEyes& Eyes)
{
    FEyes = &Eyes;
    return ShowModal() == mrOk;
}

void TfmOptions::FormShow(QObject*)
{
    ui->cbOutline->SetColorValue(FEyes->Outline());
    ui->cbCenter->SetColorValue(FEyes->Center());
    ui->cbPupil->SetColorValue(FEyes->Pupil());
    ui->edSplitPct->SetValue(FEyes->SplitPct() * 100);
    ui->edThickPct->SetValue(FEyes->ThickPct() * 100);
    ui->edPupilPct->SetValue(FEyes->PupilPct() * 100);
}

void TfmOptions::FormClose(QObject*, TCloseAction&)
{
    if (ModalResult() != mrOk)
        return;
    FEyes->SetOutline(ui->cbOutline->ColorValue());
    FEyes->SetCenter(ui->cbCenter->ColorValue());
    FEyes->SetPupil(ui->cbPupil->ColorValue());
    FEyes->SetSplitPct(ui->edSplitPct->Value() / 100);
    FEyes->SetThickPct(ui->edThickPct->Value() / 100);
    FEyes->SetPupilPct(ui->edPupilPct->Value() / 100);
}

#pragma once
// The options dialog: the three colours and the three proportions of the eyes. It edits the
// live control it is handed and writes the values back only when the user confirms.

#include "Forms.h"

#include <memory>

class TEyes;

namespace Ui {
class fmOptions;
}

class TfmOptions : public TForm {
    Q_OBJECT

public:
    explicit TfmOptions(QWidget* AOwner);
    ~TfmOptions() override;

    // Runs the dialog modally on Eyes, once per dialog. True when the user confirmed and every
    // value was applied.
    bool Execute(TEyes& Eyes);

    // Bound as OnShow: fills the controls from the eyes.
    void FormShow(QObject* Sender);
    // Bound as OnClose: on confirmation writes the controls into the eyes, in a fixed order; a
    // value the eyes refuse stops there and keeps the dialog open.
    void FormClose(QObject* Sender, TCloseAction& Action);

private:
    void UseDialogFont();

    std::unique_ptr<Ui::fmOptions> ui;
    TEyes* FEyes = nullptr; // borrowed; the eyes outlive the dialog
};

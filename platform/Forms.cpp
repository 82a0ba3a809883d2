/*
 * Holds the application object and reports exceptions: HandleException gives one to OnException
 * when that is set, and otherwise to a modal box with the text from ErrorText.
 */
#include "Forms.h"

#include <QApplication>
#include <QMessageBox>

namespace {
TApplication TheApplication;
}

TApplication* const Application = &TheApplication;

QString TApplication::ErrorText(const std::exception& E)
{
    QString text = dynamic_cast<const Exception*>(&E) ? static_cast<const Exception&>(E).Message
                                                      : QString::fromUtf8(E.what());
    // "Disk full" gains a full stop; "Stop!" does not, as "!" sorts before ".".
    if (!text.isEmpty() && text.back() > u'.')
        text += u'.';
    return text;
}

void TApplication::HandleException(const std::exception& E)
{
    if (OnException) {
        OnException(E);
        return;
    }
    ShowException(E);
}

void TApplication::ShowException(const std::exception& E)
{
    QMessageBox box(QMessageBox::Critical, Title, ErrorText(E), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

// The main window's stored settings: the frame, the bounds and the eyes' appearance, read once
// as the window is created and written once as it is destroyed.

#include "AppReg.h"
#include "Application.h"
#include "Eyes.h"
#include "Main.h"
#include "RegApi.h"
#include "Scaling.h"
#include "StoredNames.h"

#include <QRect>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// Beyond the largest screens made. A stored size beyond it, or not positive, can only come from
// editing the store by hand, and such a window would cost memory for nothing.
constexpr int MaxWindowExtent = 16384;

// A stored width or height that no window can have leaves the one in use, as a missing value
// would; each of the two is judged on its own.
int ReadExtent(TUserRegistry& Registry, const QString& Name, int Current)
{
    const int32_t stored = Registry.ReadInteger(Name, Current);
    return stored > 0 && stored <= MaxWindowExtent ? stored : Current;
}

// Likewise a fraction that is not a finite number, and loading goes on.
double ReadFraction(TUserRegistry& Registry, const QString& Name, double Current)
{
    const double stored = Registry.ReadFloat(Name, Current);
    return std::isfinite(stored) ? stored : Current;
}

// Whether any pixel of the box lies on one of the screens now attached. Summed in 64 bits: a
// stored position may be anywhere in the 32-bit range.
bool OnAnyScreen(int32_t left, int32_t top, int width, int height)
{
    for (const QRect& s : DeviceScreenRects()) {
        if (int64_t(left) < int64_t(s.x()) + s.width() && int64_t(left) + width > s.x()
            && int64_t(top) < int64_t(s.y()) + s.height() && int64_t(top) + height > s.y())
            return true;
    }
    return false;
}

} // namespace

void TfmMain::LoadSettings()
{
    // The store lives until the routine returns, also when a read raises, and releases the key.
    TUserRegistry Registry;
    // No key, or one that cannot be read: as at a first start.
    if (!Registry.OpenKeyReadOnly(SettingsKey)) {
        SetPosition(poScreenCenter);
        return;
    }
    // Set while loading is under way, and left set when a value stops it.
    FLoadStopped = true;
    // The frame first, so that the bounds read below are those of the window with its frame.
    miShowCaption->SetChecked(Registry.ReadBool(vnShowCaption, false));
    miShowCaptionClick(this);
    // Each default is the value in use, so that a missing value changes nothing.
    const int32_t ALeft = Registry.ReadInteger(vnLeft, Left());
    const int32_t ATop = Registry.ReadInteger(vnTop, Top());
    const int AWidth = ReadExtent(Registry, vnWidth, Width());
    const int AHeight = ReadExtent(Registry, vnHeight, Height());
    // One change of bounds for all four. A window that no screen shows any more (its monitor was
    // removed) would be lost to its user, having neither frame nor taskbar button: it keeps its
    // size and comes up centred on the primary screen, as at a first start.
    if (OnAnyScreen(ALeft, ATop, AWidth, AHeight)) {
        SetBounds(ALeft, ATop, AWidth, AHeight);
    } else {
        SetBounds(Left(), Top(), AWidth, AHeight);
        SetPosition(poScreenCenter);
    }
    // Each colour and fraction is in use as soon as it is read: a failure further on keeps it.
    FEyes->SetOutline(Registry.ReadInteger(vnOutline, FEyes->Outline()));
    FEyes->SetCenter(Registry.ReadInteger(vnCenter, FEyes->Center()));
    FEyes->SetPupil(Registry.ReadInteger(vnPupil, FEyes->Pupil()));
    FEyes->SetSplitPct(ReadFraction(Registry, vnSplitPct, FEyes->SplitPct()));
    FEyes->SetThickPct(ReadFraction(Registry, vnThickPct, FEyes->ThickPct()));
    FEyes->SetPupilPct(ReadFraction(Registry, vnPupilPct, FEyes->PupilPct()));
    FLoadStopped = false;
    Registry.CloseKey();
}

void TfmMain::SaveSettings()
{
    // At an end nobody watches, another process holding the file must not keep the program
    // from ending: the save waits for it briefly, then fails.
    if (Application->UnattendedEnd())
        RegSetWriteLockWait(std::chrono::milliseconds(500));
    TUserRegistry Registry;
    // A store that cannot be written (a read-only key) keeps what it holds, silently.
    if (!Registry.OpenKey(SettingsKey, true))
        return;
    try {
        // Values that loading never reached are overwritten below, as they always were; the
        // file as the user left it is kept first.
        if (FLoadStopped)
            Registry.KeepStoredFileBeforeWrite(QStringLiteral(
                "loading the settings stopped at a value it could not use, and the values from "
                "there on are replaced by those in use"));
        // All eleven at every save, so that a value that failed to load is replaced.
        Registry.WriteBool(vnShowCaption, miShowCaption->Checked());
        Registry.WriteInteger(vnLeft, Left());
        Registry.WriteInteger(vnTop, Top());
        Registry.WriteInteger(vnWidth, Width());
        Registry.WriteInteger(vnHeight, Height());
        Registry.WriteInteger(vnOutline, FEyes->Outline());
        Registry.WriteInteger(vnCenter, FEyes->Center());
        Registry.WriteInteger(vnPupil, FEyes->Pupil());
        Registry.WriteFloat(vnSplitPct, FEyes->SplitPct());
        Registry.WriteFloat(vnThickPct, FEyes->ThickPct());
        Registry.WriteFloat(vnPupilPct, FEyes->PupilPct());
        Registry.CloseKey();
    } catch (const ERegistryException& E) {
        // The error box shows the store's message alone. The file and the system's reason,
        // when the store knows them, go to standard error in one line that begins with the
        // file: at an end nobody watches, that line takes the box's place.
        if (E.FileName.isEmpty() && E.Reason.isEmpty())
            throw;
        QString line = E.FileName.isEmpty() ? E.Message : E.FileName + QStringLiteral(": ") + E.Message;
        if (!E.Reason.isEmpty())
            line += QStringLiteral(": ") + E.Reason;
        if (Application->UnattendedEnd())
            throw ERegistryException(line, E.ValueName, E.FileName, E.Reason);
        std::fprintf(stderr, "plouzavel: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        throw;
    }
}

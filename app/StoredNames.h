#pragma once
// The main window's key in the per-user store and the names of its eleven values, in the order
// in which they are loaded and saved.

#include <QString>

#include <array>

inline const QString SettingsKey = QStringLiteral("\\Software\\Marrowby\\Tollivane");

inline const QString vnShowCaption = QStringLiteral("ShowCaption");
inline const QString vnLeft = QStringLiteral("Left");
inline const QString vnTop = QStringLiteral("Top");
inline const QString vnWidth = QStringLiteral("Width");
inline const QString vnHeight = QStringLiteral("Height");
inline const QString vnOutline = QStringLiteral("Outline");
inline const QString vnCenter = QStringLiteral("Center");
inline const QString vnPupil = QStringLiteral("Pupil");
inline const QString vnSplitPct = QStringLiteral("SplitPct");
inline const QString vnThickPct = QStringLiteral("ThickPct");
inline const QString vnPupilPct = QStringLiteral("PupilPct");

inline const std::array<QString, 11> StoredValueNames{
    vnShowCaption, vnLeft, vnTop, vnWidth, vnHeight, vnOutline,
    vnCenter, vnPupil, vnSplitPct, vnThickPct, vnPupilPct,
};

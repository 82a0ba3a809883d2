#pragma once
// A whole user's registry export: Count values under another key before the program's, which
// holds only the window's place (Left 300, Top 200).

#include <QByteArray>

inline QByteArray LargeStoreText(int Count)
{
    QByteArray text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n";
    for (int i = 0; i < Count; ++i)
        text += "\"v" + QByteArray::number(i) + "\"=dword:" + QByteArray::number(i, 16) + "\n";
    text += "\n[HKEY_CURRENT_USER\\Software\\Marrowby\\Tollivane]\n"
            "\"Left\"=dword:0000012c\n\"Top\"=dword:000000c8\n";
    return text;
}

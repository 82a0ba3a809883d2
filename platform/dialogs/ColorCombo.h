#pragma once
// The colour drop-down: the sixteen basic colours, each drawn as a swatch, in a list that
// cannot be typed into. It remembers any colour written to it, also one without an entry.

#include "Colors.h"

#include <QComboBox>

class TColorComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(int ColorValue READ ColorValue WRITE SetColorValue)
    Q_PROPERTY(bool DisplayNames READ DisplayNames WRITE SetDisplayNames)

public:
    explicit TColorComboBox(QWidget* parent = nullptr);

    // Writing selects the entry of exactly this colour, or none (the box shows empty) when
    // there is no such entry; the colour is remembered either way until the user picks one.
    TColor ColorValue() const { return FColorValue; }
    void SetColorValue(TColor value);

    // Whether each entry shows the colour's name beside its swatch.
    bool DisplayNames() const { return FDisplayNames; }
    void SetDisplayNames(bool value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Remember(int index);

    bool FDisplayNames = true;
    TColor FColorValue = clBlack;
};

#pragma once
// Where a test clicks to press the up or down button of a spin field.

#include "RxSpin.h"

#include <QStyle>
#include <QStyleOptionSpinBox>

inline QPoint StepButtonCentre(TRxSpinEdit& spin, bool up)
{
    QStyleOptionSpinBox option;
    option.initFrom(&spin);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
    option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    option.frame = true;
    const auto part = up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown;
    return spin.style()->subControlRect(QStyle::CC_SpinBox, &option, part, &spin).center();
}

#include "Main.h"

void TfmMain::LoadSettings() {}

void TfmMain::SaveSettings() {}

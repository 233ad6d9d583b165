#pragma once
// Number formatting as the platform's fields do it.
#include <optional>
#include <string>

struct TFormatSettings {
    char DecimalSeparator = '.';
};
// Read once at start from the user's locale (InitFormatSettings), then fixed.
extern TFormatSettings FormatSettings;
void InitFormatSettings();

// General format, up to 15 significant digits: 3.3, 1E20, 1E-5, -2.5.
std::string FloatToStr(double value);
// Accepts an optional sign, digits, the decimal separator, an exponent; blanks around.
std::optional<double> TextToFloat(const std::string& text);

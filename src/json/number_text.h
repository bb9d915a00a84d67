// Number texts shared by the engine and the document, independent of the C locale.
#pragma once

#include "text/types.h"

namespace kestrin {

// Integers below 1e21 in size as plain digits ("-0" as "0"); other finite numbers with up
// to 15 significant digits in the shortest of fixed and exponent form ("1e+21", "1.5e-07");
// NaN, Infinity and -Infinity by those names.
[[nodiscard]] Text number_to_plain_text(double value);

// As printf "%.13g" with an exponent of at least three digits: 85, 0.5, 0.3333333333333,
// 1e+020, 1e-005. Non-finite values give "inf", "-inf" and "nan".
[[nodiscard]] Text number_to_g13_text(double value);

// The number a text spells: optional blanks, an optional sign, decimal digits with an
// optional fraction and exponent, optional blanks. Anything else, and empty text, gives 0.
[[nodiscard]] double text_to_number(const Text& text);

}  // namespace kestrin

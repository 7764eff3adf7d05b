#pragma once
// Numbers typed into the text fields of the property dialogs. A field holds
// a number when its whole text (blanks around it aside) is one: "12abc" is
// not 12. Reals are read with a point as the decimal separator whatever the
// user's locale, as the documents store them.
//
// Main thread only.
#include <optional>

class QLineEdit;

namespace telvar::dialogs {

// The whole number in `field` when it lies in [first, last].
std::optional<int> WholeNumberIn(const QLineEdit* field, int first, int last);
// The finite real number in `field`.
std::optional<double> RealNumberIn(const QLineEdit* field);

}  // namespace telvar::dialogs

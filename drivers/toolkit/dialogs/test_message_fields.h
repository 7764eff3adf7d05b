#pragma once
// The example message of the format and output tests of recipient dialogs:
// type, category, status ("Action taken", "Solved", "Cancelled", "Rejected",
// "Dispatch Message": 17 to 21), origin (Monitor1/ProcessA), recipient name
// (Engineer A), reviser name (Engineer B) and event text, with sequence
// number 12 and the event time taken when the test runs. A test page's
// runner makes the message and gives it to the driver's own text code.
//
// Object names: <name>TypeCB, <name>CategoryCB, <name>StatusCB,
// <name>OriginEdit, <name>RecipientEdit, <name>ReviserEdit, <name>EventEdit.
//
// Main thread only; the controls belong to the form's parent widget.
#include <QString>

#include "core/message.h"

class QComboBox;
class QFormLayout;
class QLineEdit;

namespace telvar::dialogs {

class TTestMessageFields {
 public:
  // Adds the controls as rows of `form` (a test page's Inputs()).
  TTestMessageFields(QFormLayout* form, const QString& name);

  // The message as the engine would hand it to the driver's send.
  TTelvarMessage Message() const;

  QComboBox* type() const { return type_; }
  QComboBox* category() const { return category_; }
  QComboBox* status() const { return status_; }
  QLineEdit* event_text() const { return event_text_; }

 private:
  QComboBox* type_;
  QComboBox* category_;
  QComboBox* status_;
  QLineEdit* origin_;
  QLineEdit* recipient_;
  QLineEdit* reviser_;
  QLineEdit* event_text_;
};

}  // namespace telvar::dialogs

/*
 * Adds the example message controls of a recipient test page to a form and turns their current
 * values into a TTelvarMessage. Each combo stores the integer value of its message field in the
 * item data. Message() reads those values back, using the constructor's initial selections as
 * fallbacks, and copies the line edits as byte strings.
 */
#include "drivers/toolkit/dialogs/test_message_fields.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QWidget>

#include "drivers/toolkit/dialogs/property_dialog.h"
#include "drivers/toolkit/dialogs/serial_controls.h"

namespace telvar::dialogs {
namespace {

// The fixed sequence number that every example message carries.
constexpr int kExampleSequenceNumber = 12;

// Controls are parented to the form's parent widget. `selected` is looked up by item data, so a
// value that is not among the items leaves no item selected (index -1).
QComboBox* MakeList(QFormLayout* form, const QString& label, const QString& name,
                    std::initializer_list<std::pair<const char*, int>> items, int selected) {
  auto* box = new QComboBox(form->parentWidget());
  box->setObjectName(name);
  for (const auto& [text, value] : items) box->addItem(QString::fromUtf8(text), value);
  box->setCurrentIndex(box->findData(selected));
  form->addRow(label, box);
  return box;
}

QLineEdit* MakeEdit(QFormLayout* form, const QString& label, const QString& name, const QString& text) {
  auto* edit = new QLineEdit(text, form->parentWidget());
  edit->setObjectName(name);
  form->addRow(label, edit);
  return edit;
}

}  // namespace

TTestMessageFields::TTestMessageFields(QFormLayout* form, const QString& name) {
  type_ = MakeList(form, QStringLiteral("Type"), name + QStringLiteral("TypeCB"),
                   {{"ERROR", kTypeError}, {"WARNING", kTypeWarning}, {"HINT", kTypeHint},
                    {"HEARTBEAT", kTypeHeartbeat}},
                   kTypeError);
  category_ = MakeList(form, QStringLiteral("Category"), name + QStringLiteral("CategoryCB"),
                       {{"OPERATOR", kCategoryOperator}, {"SUPPORT", kCategorySupport},
                        {"R&D", kCategoryResearch}, {"MANAGER", kCategoryManager}},
                       kCategorySupport);
  // Four statuses are a notification plus a kind and the last is a status of its own, so each
  // item's data is the exact status value the message carries.
  status_ = MakeList(form, QStringLiteral("Status"), name + QStringLiteral("StatusCB"),
                     {{"Action taken", kStatusNotification + kKindActionTaken},
                      {"Solved", kStatusNotification + kKindSolved},
                      {"Cancelled", kStatusNotification + kKindCancelled},
                      {"Rejected", kStatusNotification + kKindRejected},
                      {"Dispatch Message", kStatusDispatchedNotification}},
                     kStatusDispatchedNotification);
  origin_ = MakeEdit(form, QStringLiteral("Origin"), name + QStringLiteral("OriginEdit"),
                     QStringLiteral("Monitor1/ProcessA"));
  recipient_ = MakeEdit(form, QStringLiteral("Recipient name"), name + QStringLiteral("RecipientEdit"),
                        QStringLiteral("Engineer A"));
  reviser_ = MakeEdit(form, QStringLiteral("Reviser name"), name + QStringLiteral("ReviserEdit"),
                      QStringLiteral("Engineer B"));
  event_text_ = MakeEdit(form, QStringLiteral("Event text"), name + QStringLiteral("EventEdit"),
                         QStringLiteral("Pump failed"));
}

TTelvarMessage TTestMessageFields::Message() const {
  TTelvarMessage message;  // the event time: now
  message.sequencenumber = kExampleSequenceNumber;
  // The fallbacks match the initial selections, so a box with no current item yields the same
  // field as an untouched one.
  message.type = SelectedValue(type_, kTypeError);
  message.category = SelectedValue(category_, kCategorySupport);
  message.status = SelectedValue(status_, kStatusDispatchedNotification);
  // Texts are taken as typed, with no trimming here.
  message.originname = ToBytes(origin_->text());
  message.recipient = ToBytes(recipient_->text());
  message.reviser = ToBytes(reviser_->text());
  message.eventtext = ToBytes(event_text_->text());
  return message;
}

}  // namespace telvar::dialogs

/*
 * Shows and edits an engine's configuration, held in a TEditorModel, in a main window with two
 * tabs. Each tab pairs a tree with a stack of pages. Tree items store a node kind and the raw
 * address of the model object they show. Fill methods copy model values into the widgets while
 * filling_ is set, so the widget signals they trigger do not write those values back. Every
 * handler writes into the model and calls Touched, which enables Apply only while changes are
 * unsaved. The Prompts adapter lets the model ask questions through dialogs. Start must run after
 * construction to fill the trees, and structural edits rebuild both trees through
 * RebuildKeepingSelection.
 */
#include "editor/properties_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "core/config/key_scheme.h"
#include "editor/common/string_list_dialog.h"
#include "editor/scheduler/scheduler.h"
#include "gui/application.h"
#include "gui/database_login_dialog.h"
#include "gui/file_dialogs.h"
#include "gui/message_boxes.h"
#include "platform/home.h"

namespace telvar::editor {
namespace {

// Item data roles used on tree items: the node kind as an int, the address of the model object the
// node shows, and, for a level's recipient nodes, the category index 0..4.
constexpr int kKindRole = Qt::UserRole;
constexpr int kObjectRole = Qt::UserRole + 1;
constexpr int kCategoryRole = Qt::UserRole + 2;

// Page indexes match the order in which BuildWidgets adds pages to base_pages_; ShowBasePage
// switches pages by these numbers, so both lists must change together.
enum BasePage { kTitlePage, kDriversPage, kSoundsPage, kLocalPage, kMonitorPage, kRecipientPage, kHeartbeatPage,
                kGroupPage };
// Indexes into dispatch_pages_, in the order BuildWidgets adds them.
enum DispatchPage { kLevelPage, kLevelRecipientsPage };

// Index 0 names the node that lists every recipient of a level; indexes 1..4 name the category
// nodes below it and are also the category values compared in FillLevelRecipients.
const char* const kCategoryNames[] = {"Recipients", "Operator", "Support", "Research & Development", "Manager"};

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Reads the kind stored by NewItem; an item without that role reads as 0, because an invalid
// QVariant converts to 0.
TNodeKind KindOf(const QTreeWidgetItem* item) {
  return static_cast<TNodeKind>(item->data(0, kKindRole).toInt());
}

// Turns the stored integer back into a pointer; the caller must choose the type that matches the
// node kind, and the pointer is only good while the model object lives, which is why structural
// edits refill the trees.
template <class T>
T* ObjectOf(const QTreeWidgetItem* item) {
  return reinterpret_cast<T*>(item->data(0, kObjectRole).value<qulonglong>());
}

// With a null parent the item is created unattached and the caller adds it as a top-level item;
// editable items can be renamed in place, which the trees start only on the edit key or through
// editItem.
QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const QString& text, TNodeKind kind, const void* object = nullptr,
                         bool editable = false) {
  auto* item = new QTreeWidgetItem(parent, QStringList{text});
  item->setData(0, kKindRole, static_cast<int>(kind));
  item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<qulonglong>(object)));
  if (editable) item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

// Large bold heading, 1.4 times the label's default point size.
QLabel* PageTitle(const QString& text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setBold(true);
  label->setFont(font);
  return label;
}

// Minimum width keeps a box with a small range from shrinking around its digits.
QSpinBox* Spin(int minimum, int maximum) {
  auto* spin = new QSpinBox;
  spin->setRange(minimum, maximum);
  spin->setMinimumWidth(90);
  return spin;
}

// Fields keep their natural width: a page reads as a form, not as a wall of
// stretched boxes.
QFormLayout* Form(QWidget* parent = nullptr) {
  auto* form = new QFormLayout(parent);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  return form;
}

// Wide enough to show a typical file path or password without scrolling.
QLineEdit* TextField() {
  auto* edit = new QLineEdit;
  edit->setMinimumWidth(320);
  return edit;
}

// Pads the hour to two digits: 7 gives "07:00", 24 gives "24:00".
QString HourText(int hour) { return QString("%1:00").arg(hour, 2, 10, QChar('0')); }

// Index 0 is hints, 1 warnings and 2 errors, as in the sounds page; callers pass only 0..2, so the
// table lookup stays in bounds.
const char* SoundFileKey(int i) {
  static const char* const keys[] = {"HintSoundFile", "WarningSoundFile", "ErrorSoundFile"};
  return keys[i];
}
// Repeat-count setting keys in the same 0..2 order as SoundFileKey.
const char* SoundCountKey(int i) {
  static const char* const keys[] = {"HintSoundRepeatCount", "WarningSoundRepeatCount", "ErrorSoundRepeatCount"};
  return keys[i];
}
// Maps 0 to hint and 1 to warning; every other index maps to error.
TSoundKind SoundKindOf(int i) { return i == 0 ? TSoundKind::kHint : i == 1 ? TSoundKind::kWarning : TSoundKind::kError; }

}  // namespace

// The model's questions, answered with the window's boxes and dialogs.
class TTelvarPropertiesForm::Prompts : public TEditorPrompts {
 public:
  // Holds a reference to the window, so the window must outlive this object; the constructor
  // creates it before the model that uses it.
  explicit Prompts(TTelvarPropertiesForm& form) : form_(form) {}
  // Returns whatever options_.select returns for the converted lines, with the window as the
  // dialog parent.
  int Select(const std::string& title, const std::vector<std::string>& lines) override {
    QStringList list;
    for (const std::string& line : lines) list << Q(line);
    return form_.options_.select(&form_, Q(title), list);
  }
  bool Confirm(const std::string& text) override { return gui::AskYesNo(&form_, Q(text), gui::BoxIcon::kWarning); }
  TAnswer Ask(const std::string& text) override {
    // The restart question gets a question icon; every other yes/no/cancel question gets a warning
    // icon.
    const gui::BoxIcon icon = text == kRestartQuestionText ? gui::BoxIcon::kQuestion : gui::BoxIcon::kWarning;
    switch (gui::AskYesNoCancel(&form_, Q(text), icon)) {
      case QMessageBox::Yes:
        return TAnswer::kYes;
      case QMessageBox::No:
        return TAnswer::kNo;
      // Any other button, including closing the box, counts as cancel.
      default:
        return TAnswer::kCancel;
    }
  }
  void Error(const std::string& text) override { gui::ShowError(&form_, Q(text)); }
  // Loads the schedule text into a scheduler and adds the subject when it is missing, so it can be
  // shown. Returns false if the user left the schedule unchanged; otherwise it returns
  // SaveSchedule's result, which writes back into text.
  bool EditSchedule(std::string& text, const std::string& id, const std::string& display_name) override {
    TScheduler scheduler(&form_);
    scheduler.SetWorkMode(kScheduleMode);
    scheduler.LoadSchedule(text);
    if (scheduler.FindSubjectIndex(id) < 0) scheduler.AddSubject(id, display_name);
    scheduler.VisualizeSchedule(id, Q(display_name));
    if (!scheduler.IsChanged()) return false;
    return scheduler.SaveSchedule(text);
  }
  bool RestartService() override { return form_.RestartService(); }

 private:
  TTelvarPropertiesForm& form_;
};

// Every option left empty gets a platform default, so a caller only sets the parts it wants to
// replace.
TTelvarPropertiesForm::TTelvarPropertiesForm(Options options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  if (options_.home.empty()) options_.home = platform::InstallationHome();
  if (options_.program_folder.empty()) options_.program_folder = platform::ProgramFolder();
  if (!options_.machine_hive) options_.machine_hive = platform::OpenMachineHiveAt(options_.home);
  if (!options_.login) options_.login = [](QWidget* parent) { return gui::RunDatabaseLogin(parent); };
  if (!options_.select) options_.select = SelectFromList;
  // The lambdas capture this copy of the folder by value, so they do not depend on options_.
  const std::filesystem::path folder = options_.program_folder;
  if (!options_.restart) options_.restart = [folder] { return RestartTelvarService(folder); };
  if (!options_.start_display) options_.start_display = [folder] { return StartDisplayIfNotRunning(folder); };

  // Prompts must exist before the model, which is handed a reference to it.
  prompts_ = std::make_unique<Prompts>(*this);
  TEditorModel::Options model_options;
  model_options.home = options_.home;
  model_options.program_folder = options_.program_folder;
  model_options.running_names = options_.running_names;
  // The model works on the machine hive that options_ holds, which is filled in above if it was
  // missing.
  model_ = std::make_unique<TEditorModel>(*options_.machine_hive, model_options, *prompts_);

  // The widgets exist from here on, but the trees stay empty until Start.
  setWindowTitle(kEditorCaption);
  BuildWidgets();
  resize(980, 680);
}

TTelvarPropertiesForm::~TTelvarPropertiesForm() = default;

// Returns false and fills nothing when the model fails to start; the model may call the login
// dialog through options_.login. Because SelectDispatchItem runs after SelectBaseItem, the
// Dispatch tab ends up as the current tab, with the first node of each tree selected.
bool TTelvarPropertiesForm::Start() {
  if (!model_->Start(options_.elevated, [this] { return options_.login(this); })) return false;
  // The data source button shows only in elevated mode.
  change_data_source_->setVisible(options_.elevated);
  FillBaseTree();
  FillDispatchTree();
  SelectBaseItem(base_tree_->topLevelItem(0));
  SelectDispatchItem(dispatch_tree_->topLevelItem(0));
  // Sets Apply's enabled state from the model's unsaved-changes flag right after loading.
  Touched();
  return true;
}

// --- Building the widgets --------------------------------------------------

void TTelvarPropertiesForm::BuildWidgets() {
  // Builds both tabs, the bottom buttons, the context-menu actions and the tree signal
  // connections. Runs once from the constructor.
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  tabs_ = new QTabWidget;
  layout->addWidget(tabs_, 1);

  // Base properties.
  auto* base_split = new QSplitter;
  base_tree_ = new QTreeWidget;
  base_tree_->setHeaderHidden(true);
  // Lets customContextMenuRequested reach BaseContextMenu, which builds a menu for each node kind.
  base_tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Renaming starts only on the edit key or through editItem, so clicks and double-clicks do not
  // begin editing a node name.
  base_tree_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  base_pages_ = new QStackedWidget;
  // The page order must match BasePage.
  base_pages_->addWidget(BuildTitlePage());
  base_pages_->addWidget(BuildDriversPage());
  base_pages_->addWidget(BuildSoundsPage());
  base_pages_->addWidget(BuildLocalMonitorPage());
  base_pages_->addWidget(BuildMonitorPage());
  base_pages_->addWidget(BuildRecipientPage());
  base_pages_->addWidget(BuildHeartbeatPage());
  base_pages_->addWidget(BuildGroupPage());
  base_split->addWidget(base_tree_);
  base_split->addWidget(base_pages_);
  // The page side takes any extra width, and the tree keeps its share.
  base_split->setStretchFactor(1, 1);
  base_split->setSizes({260, 700});
  tabs_->addTab(base_split, "Base Properties");

  // Dispatch properties.
  auto* dispatch_split = new QSplitter;
  dispatch_tree_ = new QTreeWidget;
  dispatch_tree_->setColumnCount(2);
  dispatch_tree_->setHeaderLabels({"Dispatch level", "Code"});
  dispatch_tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  dispatch_tree_->setEditTriggers(QAbstractItemView::EditKeyPressed);
  // The name column stretches and the code column fits its content.
  dispatch_tree_->header()->setStretchLastSection(false);
  dispatch_tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  dispatch_tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  dispatch_pages_ = new QStackedWidget;
  dispatch_pages_->addWidget(BuildLevelPage());
  dispatch_pages_->addWidget(BuildLevelRecipientsPage());
  dispatch_split->addWidget(dispatch_tree_);
  dispatch_split->addWidget(dispatch_pages_);
  dispatch_split->setStretchFactor(1, 1);
  dispatch_split->setSizes({340, 620});
  tabs_->addTab(dispatch_split, "Dispatch Properties");

  auto* buttons = new QHBoxLayout;
  change_data_source_ = new QPushButton("Change Data Source");
  // Stays hidden until Start knows whether the editor runs elevated.
  change_data_source_->setVisible(false);
  buttons->addWidget(change_data_source_);
  buttons->addStretch();
  ok_ = new QPushButton("OK");
  apply_ = new QPushButton("Apply");
  close_ = new QPushButton("Close");
  buttons->addWidget(ok_);
  buttons->addWidget(apply_);
  buttons->addWidget(close_);
  layout->addLayout(buttons);
  setCentralWidget(central);

  // Saves only if something changed, then closes only if nothing is left unsaved. A failed save
  // therefore keeps the window open with its error shown. close() still goes through closeEvent.
  connect(ok_, &QPushButton::clicked, this, [this] {
    if (model_->HasUnsavedChanges()) Apply();
    if (!model_->HasUnsavedChanges()) close();
  });
  connect(apply_, &QPushButton::clicked, this, &TTelvarPropertiesForm::Apply);
  connect(close_, &QPushButton::clicked, this, &TTelvarPropertiesForm::close);
  connect(change_data_source_, &QPushButton::clicked, this, &TTelvarPropertiesForm::ChangeDataSource);

  // Tree actions, shown in the context menus of the node they apply to.
  auto action = [this](const QString& text, void (TTelvarPropertiesForm::*slot)()) {
    auto* a = new QAction(text, this);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  add_monitor_action_ = action("Add monitor...", &TTelvarPropertiesForm::AddMonitor);
  clone_monitor_action_ = action("Clone monitor", &TTelvarPropertiesForm::CloneMonitor);
  delete_monitor_action_ = action("Delete monitor", &TTelvarPropertiesForm::DeleteMonitor);
  add_recipient_action_ = action("Add recipient...", &TTelvarPropertiesForm::AddRecipient);
  clone_recipient_action_ = action("Clone recipient", &TTelvarPropertiesForm::CloneRecipient);
  delete_recipient_action_ = action("Delete recipient", &TTelvarPropertiesForm::DeleteRecipient);
  // Its text is set per node kind in BaseContextMenu before each menu opens.
  rename_action_ = action("&Rename", &TTelvarPropertiesForm::RenameCurrent);
  add_sub_level_action_ = action("Add sub level", &TTelvarPropertiesForm::AddSubLevel);
  clone_sub_level_action_ = action("Clone sub level", &TTelvarPropertiesForm::CloneSubLevel);
  delete_sub_level_action_ = action("Delete sub level", &TTelvarPropertiesForm::DeleteSubLevel);
  // Needs a separate action because it edits column 0 of the dispatch tree, while RenameCurrent
  // edits the base tree.
  rename_level_action_ = new QAction("&Rename", this);
  connect(rename_level_action_, &QAction::triggered, this, [this] {
    if (QTreeWidgetItem* item = dispatch_tree_->currentItem()) dispatch_tree_->editItem(item, 0);
  });

  // currentItemChanged also passes the previous item; only the new current item is used.
  connect(base_tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { ShowBasePage(item); });
  // itemChanged fires on any data change, including setText calls made by code. The rename
  // handlers return early while filling_ is set, and code that changes text sets filling_ around
  // the change.
  connect(base_tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { BaseItemRenamed(item); });
  connect(base_tree_, &QTreeWidget::customContextMenuRequested, this, &TTelvarPropertiesForm::BaseContextMenu);
  connect(dispatch_tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* item) { ShowDispatchPage(item); });
  connect(dispatch_tree_, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* item) { DispatchItemRenamed(item); });
  connect(dispatch_tree_, &QTreeWidget::customContextMenuRequested, this,
          &TTelvarPropertiesForm::DispatchContextMenu);
}

QWidget* TTelvarPropertiesForm::BuildTitlePage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addStretch();
  auto* title = PageTitle(kEditorCaption);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  version_ = new QLabel(gui::VersionText());
  version_->setAlignment(Qt::AlignCenter);
  layout->addWidget(version_);
  title_name_ = new QLabel;
  title_name_->setAlignment(Qt::AlignCenter);
  QFont name_font = title_name_->font();
  name_font.setPointSizeF(name_font.pointSizeF() * 1.2);
  title_name_->setFont(name_font);
  // Plain text so a name that contains markup is shown exactly as typed.
  title_name_->setTextFormat(Qt::PlainText);
  layout->addWidget(title_name_);
  auto* hint = new QLabel("The name of this Telvar engine: rename the top node of the tree to change it.");
  hint->setAlignment(Qt::AlignCenter);
  layout->addWidget(hint);
  layout->addStretch(2);
  return page;
}

// Lists the model's drivers and edits the engine's TCP port.
QWidget* TTelvarPropertiesForm::BuildDriversPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(PageTitle("Communication channels"));
  driver_table_ = new QTableWidget(0, 4);
  driver_table_->setHorizontalHeaderLabels({"ID", "Name", "Module", "Summary"});
  driver_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  driver_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells are read-only; changes go through the driver dialog, opened by Edit or by a
  // double-click.
  driver_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  driver_table_->verticalHeader()->setVisible(false);
  driver_table_->horizontalHeader()->setStretchLastSection(true);
  driver_table_->setWordWrap(false);
  layout->addWidget(driver_table_, 1);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton("Add driver...");
  auto* edit = new QPushButton("Edit driver...");
  auto* remove = new QPushButton("Delete driver");
  add->setObjectName("addDriver");
  edit->setObjectName("editDriver");
  remove->setObjectName("deleteDriver");
  buttons->addWidget(add);
  buttons->addWidget(edit);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  auto* port_row = Form();
  // Port range 1..65535; 0 cannot be entered.
  tcp_port_ = Spin(1, 65535);
  port_row->addRow("TCP/IP port of this engine:", tcp_port_);
  layout->addLayout(port_row);
  connect(add, &QPushButton::clicked, this, &TTelvarPropertiesForm::AddDriver);
  connect(edit, &QPushButton::clicked, this, &TTelvarPropertiesForm::EditDriver);
  connect(driver_table_, &QTableWidget::cellDoubleClicked, this, &TTelvarPropertiesForm::EditDriver);
  connect(remove, &QPushButton::clicked, this, &TTelvarPropertiesForm::DeleteDriver);
  // FillDriverTable sets the value while filling_ is set, so loading a page does not mark the
  // model changed.
  connect(tcp_port_, &QSpinBox::valueChanged, this, [this](int port) {
    if (filling_) return;
    model_->SetTcpPort(port);
    Touched();
  });
  return page;
}

// Builds one group for each sound kind. i indexes the sound_files_ and sound_choices_ arrays and
// the key helpers in the same hint, warning, error order.
QWidget* TTelvarPropertiesForm::BuildSoundsPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(PageTitle("Sounds"));
  const char* const titles[] = {"Hints", "Warnings", "Errors"};
  for (int i = 0; i < 3; ++i) {
    auto* group = new QGroupBox(titles[i]);
    auto* form = Form(group);
    auto* file_row = new QHBoxLayout;
    sound_files_[i] = TextField();
    sound_files_[i]->setObjectName(QString("soundFile%1").arg(i));
    auto* browse = new QPushButton("...");
    browse->setObjectName(QString("soundBrowse%1").arg(i));
    browse->setMaximumWidth(40);
    file_row->addWidget(sound_files_[i], 1);
    file_row->addWidget(browse);
    form->addRow("Sound file:", file_row);
    sound_choices_[i] = new QComboBox;
    sound_choices_[i]->setObjectName(QString("soundPlay%1").arg(i));
    // The combo's entries come from the model's choices for this sound kind; FillSounds and the
    // handler below convert between an entry index and a repeat count.
    for (const std::string& choice : SoundChoices(SoundKindOf(i))) sound_choices_[i]->addItem(Q(choice));
    form->addRow("Play:", sound_choices_[i]);
    layout->addWidget(group);
    // Setting the text fires textChanged, so a chosen file is stored through the handler below.
    // Cancelling the dialog returns an empty string and leaves the field unchanged.
    connect(browse, &QPushButton::clicked, this, [this, i] {
      QString file = gui::ChooseFileToOpen(this, {"Select Sound File", sound_files_[i]->text(), "Sound Files (*.wav)"});
      if (!file.isEmpty()) sound_files_[i]->setText(file);
    });
    connect(sound_files_[i], &QLineEdit::textChanged, this, [this, i](const QString& text) {
      if (filling_) return;
      model_->SetSetting(SoundFileKey(i), S(text));
      Touched();
    });
    connect(sound_choices_[i], &QComboBox::currentIndexChanged, this, [this, i](int index) {
      // An index below 0 means no entry is selected, and nothing is stored then.
      if (filling_ || index < 0) return;
      // The count is stored as decimal text under the repeat-count key of this sound kind.
      model_->SetSetting(SoundCountKey(i), std::to_string(SoundRepeatCount(SoundKindOf(i), index)));
      Touched();
    });
  }
  layout->addStretch();
  return page;
}

// Builds the local monitor page: general options, disk space levels for each drive, and the list
// of watched processes.
QWidget* TTelvarPropertiesForm::BuildLocalMonitorPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(PageTitle("Local monitor"));
  local_enabled_ = new QCheckBox("Enable local station monitoring");
  layout->addWidget(local_enabled_);
  // Holds every control below the enable box, so unchecking the box disables them all together.
  local_controls_ = new QWidget;
  auto* controls = new QVBoxLayout(local_controls_);
  controls->setContentsMargins(0, 0, 0, 0);
  auto* options = Form();
  auto_popup_ = new QCheckBox;
  event_log_ = new QCheckBox;
  check_interval_ = Spin(1, 100000);
  options->addRow("Auto popup when receiving local warnings/errors :", auto_popup_);
  options->addRow("Copy local errors and warnings to event log :", event_log_);
  options->addRow("Check interval (minutes):", check_interval_);
  controls->addLayout(options);

  auto* drive_group = new QGroupBox("Disk space");
  auto* drive_layout = new QHBoxLayout(drive_group);
  drives_ = new QListWidget;
  drives_->setMaximumWidth(260);
  drive_layout->addWidget(drives_);
  auto* drive_form = Form();
  drive_capacity_ = new QLabel;
  drive_free_ = new QLabel;
  // Levels are entered in MB, from 0 to 100000000.
  drive_warning_ = Spin(0, 100000000);
  drive_error_ = Spin(0, 100000000);
  drive_form->addRow("Capacity:", drive_capacity_);
  drive_form->addRow("Free space:", drive_free_);
  drive_form->addRow("Warning level (MB):", drive_warning_);
  drive_form->addRow("Error level (MB):", drive_error_);
  drive_layout->addLayout(drive_form, 1);
  controls->addWidget(drive_group);

  auto* process_group = new QGroupBox("Processes");
  auto* process_layout = new QHBoxLayout(process_group);
  processes_ = new QListWidget;
  processes_->setObjectName("processList");
  process_layout->addWidget(processes_, 1);
  auto* process_buttons = new QVBoxLayout;
  available_processes_ = new QComboBox;
  // Editable, so a process that is not among the offered names can be typed in.
  available_processes_->setEditable(true);
  available_processes_->setMinimumWidth(200);
  auto* add = new QPushButton("Add");
  auto* remove = new QPushButton("Delete");
  auto* schedule = new QPushButton("Schedule...");
  schedule->setObjectName("processSchedule");
  process_buttons->addWidget(available_processes_);
  process_buttons->addWidget(add);
  process_buttons->addWidget(remove);
  process_buttons->addWidget(schedule);
  process_buttons->addStretch();
  process_layout->addLayout(process_buttons);
  controls->addWidget(process_group, 1);
  layout->addWidget(local_controls_, 1);

  // Returns a handler that stores a flag as "1" or "0" under the given key.
  auto setting = [this](const char* key) {
    return [this, key](bool on) {
      if (filling_) return;
      model_->SetSetting(key, on ? "1" : "0");
      Touched();
    };
  };
  // The controls follow the box even while filling; the setting handler itself does nothing while
  // filling.
  connect(local_enabled_, &QCheckBox::toggled, this, [this, setting](bool on) {
    local_controls_->setEnabled(on);
    setting("LocalMonitorEnabled")(on);
  });
  connect(auto_popup_, &QCheckBox::toggled, this, setting("LocalMonitorAutoPopupCheck"));
  connect(event_log_, &QCheckBox::toggled, this, setting("LocalMonitorCopyToEventLogCheck"));
  connect(check_interval_, &QSpinBox::valueChanged, this, [this](int value) {
    if (filling_) return;
    model_->SetSetting("DiskspaceCheckInterval", std::to_string(value));
    Touched();
  });
  // Each item's UserRole holds its drive letter; toggling the check box stores whether that drive
  // is checked.
  connect(drives_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (filling_) return;
    model_->SetCheckDrive(static_cast<char>(item->data(Qt::UserRole).toInt()), item->checkState() == Qt::Checked);
    Touched();
  });
  // Skipped while filling, because FillLocalMonitor calls FillDriveDetails itself once the list is
  // complete.
  connect(drives_, &QListWidget::currentRowChanged, this, [this] {
    if (filling_) return;
    FillDriveDetails();
  });
  // Either spin box stores both levels of the drive currently selected in the list;
  // FillDriveDetails sets them while filling_ is set, so showing a drive does not write its levels
  // back.
  auto levels = [this] {
    if (filling_ || drives_->currentItem() == nullptr) return;
    model_->SetDriveLevels(static_cast<char>(drives_->currentItem()->data(Qt::UserRole).toInt()),
                           drive_warning_->value(), drive_error_->value());
    Touched();
  };
  connect(drive_warning_, &QSpinBox::valueChanged, this, levels);
  connect(drive_error_, &QSpinBox::valueChanged, this, levels);
  connect(add, &QPushButton::clicked, this, [this] {
    // The list gains the name only when the model accepts it, so a name the model refuses never
    // appears in the list.
    const std::string name = S(available_processes_->currentText().trimmed());
    if (model_->AddProcess(name)) processes_->addItem(Q(name));
    Touched();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (QListWidgetItem* item = processes_->currentItem()) {
      // Deleting the list item also removes it from the widget; the model decides first.
      if (model_->DeleteProcess(S(item->text()))) delete item;
      Touched();
    }
  });
  connect(schedule, &QPushButton::clicked, this, [this] {
    if (QListWidgetItem* item = processes_->currentItem()) {
      // The model opens the schedule editor for the process named by the current list item.
      model_->EditProcessSchedule(S(item->text()));
      Touched();
    }
  });
  return page;
}

// Builds the monitor page. Its handlers edit monitor_page_monitor_, which FillMonitorPage sets and
// ShowBasePage clears, and do nothing while it is null.
QWidget* TTelvarPropertiesForm::BuildMonitorPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(PageTitle("Monitor settings"));
  monitor_title_ = new QLabel;
  monitor_title_->setTextFormat(Qt::PlainText);
  layout->addWidget(monitor_title_);
  auto* form = Form();
  monitor_driver_ = new QLabel;
  monitor_summary_ = new QLabel;
  monitor_driver_->setTextFormat(Qt::PlainText);
  monitor_summary_->setTextFormat(Qt::PlainText);
  form->addRow("Driver:", monitor_driver_);
  form->addRow("Summary:", monitor_summary_);
  auto* properties = new QPushButton("Monitor properties...");
  form->addRow("", properties);
  monitor_password_ = TextField();
  // Password characters are masked on screen; the text is still stored as typed.
  monitor_password_->setEchoMode(QLineEdit::Password);
  form->addRow("Password:", monitor_password_);
  layout->addLayout(form);

  auto* watchdog_group = new QGroupBox("Watchdog");
  auto* watchdog_form = Form(watchdog_group);
  watchdog_ = new QCheckBox("Watchdog enabled");
  watchdog_timeout_ = Spin(0, 100000);
  auto* watchdog_schedule = new QPushButton("Watchdog schedule...");
  watchdog_schedule->setObjectName("watchdogSchedule");
  watchdog_form->addRow(watchdog_);
  watchdog_form->addRow("Watchdog timeout (minutes):", watchdog_timeout_);
  watchdog_form->addRow("", watchdog_schedule);
  layout->addWidget(watchdog_group);

  auto* link_row = new QHBoxLayout;
  linked_ = new QCheckBox(" This monitor shares the dispatching settings of ");
  linked_to_ = new QComboBox;
  linked_to_->setMinimumWidth(200);
  link_row->addWidget(linked_);
  link_row->addWidget(linked_to_, 1);
  layout->addLayout(link_row);

  auto* buttons = new QHBoxLayout;
  auto* clone = new QPushButton("Clone monitor");
  auto* remove = new QPushButton("Delete monitor");
  buttons->addWidget(clone);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  connect(properties, &QPushButton::clicked, this, [this] {
    // Refills the page after the dialog, so the driver name and summary show what the dialog
    // changed.
    if (TLevel* monitor = monitor_page_monitor_; monitor && model_->EditMonitor(*monitor)) FillMonitorPage(*monitor);
    Touched();
  });
  // textEdited fires only for user typing, not for the setText in FillMonitorPage.
  connect(monitor_password_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (filling_ || monitor_page_monitor_ == nullptr) return;
    monitor_page_monitor_->password = S(text);
    model_->MarkChanged();
    Touched();
  });
  connect(watchdog_, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_ || monitor_page_monitor_ == nullptr) return;
    model_->SetWatchdog(*monitor_page_monitor_, on);
    // Refills the page so its widgets show whatever SetWatchdog left in the monitor.
    FillMonitorPage(*monitor_page_monitor_);
    Touched();
  });
  connect(watchdog_timeout_, &QSpinBox::valueChanged, this, [this](int value) {
    if (filling_ || monitor_page_monitor_ == nullptr) return;
    monitor_page_monitor_->watchdog_timeout = value;
    model_->MarkChanged();
    Touched();
  });
  connect(watchdog_schedule, &QPushButton::clicked, this, [this] {
    if (monitor_page_monitor_ != nullptr) model_->EditMonitorSchedule(*monitor_page_monitor_);
    Touched();
  });
  // An unchecked box clears linked_to; a checked box stores the ID kept as data of the selected
  // entry. FillMonitorPage treats an empty linked_to as unlinked.
  auto link = [this] {
    if (filling_ || monitor_page_monitor_ == nullptr) return;
    monitor_page_monitor_->linked_to = linked_->isChecked() ? S(linked_to_->currentData().toString()) : "";
    linked_to_->setEnabled(linked_->isChecked());
    model_->MarkChanged();
    Touched();
  };
  connect(linked_, &QCheckBox::toggled, this, link);
  // A new selection in the combo re-runs the same handler, so the stored ID follows the combo
  // while the box is checked.
  connect(linked_to_, &QComboBox::currentIndexChanged, this, link);
  connect(clone, &QPushButton::clicked, this, &TTelvarPropertiesForm::CloneMonitor);
  connect(remove, &QPushButton::clicked, this, &TTelvarPropertiesForm::DeleteMonitor);
  return page;
}

// Builds the recipient page. Its handlers edit recipient_page_recipient_ and do nothing while it
// is null.
QWidget* TTelvarPropertiesForm::BuildRecipientPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(PageTitle("Recipient settings"));
  recipient_title_ = new QLabel;
  recipient_title_->setTextFormat(Qt::PlainText);
  layout->addWidget(recipient_title_);
  auto* form = Form();
  recipient_driver_ = new QLabel;
  recipient_summary_ = new QLabel;
  recipient_driver_->setTextFormat(Qt::PlainText);
  recipient_summary_->setTextFormat(Qt::PlainText);
  form->addRow("Driver:", recipient_driver_);
  form->addRow("Summary:", recipient_summary_);
  auto* properties = new QPushButton("Recipient properties...");
  form->addRow("", properties);
  recipient_password_ = TextField();
  recipient_password_->setEchoMode(QLineEdit::Password);
  form->addRow("Password:", recipient_password_);
  layout->addLayout(form);
  auto* schedule_row = new QHBoxLayout;
  only_if_scheduled_ = new QCheckBox("Only dispatch if recipient is scheduled");
  auto* schedule = new QPushButton("Schedule...");
  schedule->setObjectName("recipientSchedule");
  schedule_row->addWidget(only_if_scheduled_);
  schedule_row->addWidget(schedule);
  schedule_row->addStretch();
  layout->addLayout(schedule_row);
  auto* buttons = new QHBoxLayout;
  auto* clone = new QPushButton("Clone recipient");
  auto* remove = new QPushButton("Delete recipient");
  buttons->addWidget(clone);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  connect(properties, &QPushButton::clicked, this, [this] {
    // Refills the page after the dialog so the driver name and summary are current.
    if (TRecipient* recipient = recipient_page_recipient_; recipient && model_->EditRecipient(*recipient)) {
      FillRecipientPage(*recipient);
    }
    Touched();
  });
  // textEdited ignores the programmatic setText in FillRecipientPage.
  connect(recipient_password_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (filling_ || recipient_page_recipient_ == nullptr) return;
    recipient_page_recipient_->password = S(text);
    model_->MarkChanged();
    Touched();
  });
  connect(only_if_scheduled_, &QCheckBox::toggled, this, [this](bool on) {
    if (filling_ || recipient_page_recipient_ == nullptr) return;
    recipient_page_recipient_->only_if_scheduled = on;
    model_->MarkChanged();
    Touched();
  });
  connect(schedule, &QPushButton::clicked, this, [this] {
    if (recipient_page_recipient_ != nullptr) model_->EditRecipientSchedule(*recipient_page_recipient_);
    Touched();
  });
  connect(clone, &QPushButton::clicked, this, &TTelvarPropertiesForm::CloneRecipient);
  connect(remove, &QPushButton::clicked, this, &TTelvarPropertiesForm::DeleteRecipient);
  return page;
}

// Builds the page of heart beat settings; every value is stored as a model setting under its own
// key.
QWidget* TTelvarPropertiesForm::BuildHeartbeatPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(PageTitle("Heartbeat settings"));
  auto* group = new QGroupBox("Heart beats of this engine");
  auto* form = Form(group);
  send_heartbeats_ = new QCheckBox("Send heart beats");
  heartbeat_recipient_ = new QComboBox;
  heartbeat_recipient_->setMinimumWidth(240);
  // Intervals range from 1 second to 86400, one day.
  heartbeat_interval_ = Spin(1, 86400);
  send_heartbeats_->setObjectName("sendHeartbeats");
  heartbeat_recipient_->setObjectName("heartbeatRecipient");
  heartbeat_interval_->setObjectName("heartbeatInterval");
  form->addRow(send_heartbeats_);
  form->addRow("Recipient:", heartbeat_recipient_);
  form->addRow("Interval (seconds):", heartbeat_interval_);
  layout->addWidget(group);
  auto* database_group = new QGroupBox("Database");
  auto* database_form = Form(database_group);
  database_heartbeats_ = new QCheckBox("Database heart beats");
  database_heartbeat_interval_ = Spin(1, 86400);
  database_heartbeats_->setObjectName("databaseHeartbeats");
  database_heartbeat_interval_->setObjectName("databaseHeartbeatInterval");
  database_form->addRow(database_heartbeats_);
  database_form->addRow("Interval (seconds):", database_heartbeat_interval_);
  layout->addWidget(database_group);
  layout->addStretch();

  // flag stores "1" or "0"; number stores decimal text. Both skip writes while filling.
  auto flag = [this](const char* key) {
    return [this, key](bool on) {
      if (filling_) return;
      model_->SetSetting(key, on ? "1" : "0");
      Touched();
    };
  };
  auto number = [this](const char* key) {
    return [this, key](int value) {
      if (filling_) return;
      model_->SetSetting(key, std::to_string(value));
      Touched();
    };
  };
  connect(send_heartbeats_, &QCheckBox::toggled, this, flag("SendHeartbeatsCheck"));
  connect(database_heartbeats_, &QCheckBox::toggled, this, flag("DBHeartbeatsCheck"));
  connect(heartbeat_interval_, &QSpinBox::valueChanged, this, number("HeartbeatsInterval"));
  connect(database_heartbeat_interval_, &QSpinBox::valueChanged, this, number("DBHeartbeatsInterval"));
  // Each entry's data is a recipient ID; the empty first entry added by FillHeartbeats stores an
  // empty recipient.
  connect(heartbeat_recipient_, &QComboBox::currentIndexChanged, this, [this] {
    if (filling_) return;
    model_->SetSetting("HeartbeatsRecipient", S(heartbeat_recipient_->currentData().toString()));
    Touched();
  });
  return page;
}

// Shared by the Monitors and Recipients nodes; FillGroupPage sets the title, the list and the
// button text for whichever one is shown.
QWidget* TTelvarPropertiesForm::BuildGroupPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  group_title_ = PageTitle("");
  layout->addWidget(group_title_);
  group_list_ = new QTreeWidget;
  group_list_->setRootIsDecorated(false);
  group_list_->setHeaderLabels({"Name", "Driver", "Summary"});
  layout->addWidget(group_list_, 1);
  auto* buttons = new QHBoxLayout;
  group_add_ = new QPushButton;
  buttons->addWidget(group_add_);
  buttons->addStretch();
  layout->addLayout(buttons);
  // ShowBasePage shows this page only for those two nodes, so any node other than Monitors means
  // Recipients.
  connect(group_add_, &QPushButton::clicked, this, [this] {
    QTreeWidgetItem* item = base_tree_->currentItem();
    if (item != nullptr && KindOf(item) == TNodeKind::kMonitors) {
      AddMonitor();
    } else {
      AddRecipient();
    }
  });
  return page;
}

// Builds the page of dispatch timing, the sub level code and the monitor tags for one level. The
// handlers edit level_page_level_, which ShowDispatchPage sets.
QWidget* TTelvarPropertiesForm::BuildLevelPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  level_title_ = PageTitle("");
  level_title_->setTextFormat(Qt::PlainText);
  layout->addWidget(level_title_);
  auto* timing = new QGroupBox("Dispatching");
  auto* form = Form(timing);
  response_time_ = Spin(0, 86400);
  retries_ = Spin(0, 1000);
  delay_time_ = Spin(0, 86400);
  start_hour_ = new QComboBox;
  end_hour_ = new QComboBox;
  // 25 entries, 00:00 to 24:00, so an entry index equals its hour; FillLevelPage selects entries
  // by start_hour and end_hour directly.
  for (int hour = 0; hour <= 24; ++hour) {
    start_hour_->addItem(HourText(hour));
    end_hour_->addItem(HourText(hour));
  }
  auto* hours = new QHBoxLayout;
  hours->addWidget(start_hour_);
  hours->addWidget(new QLabel("to"));
  hours->addWidget(end_hour_);
  hours->addStretch();
  use_parent_ = new QCheckBox("Use Parent Properties");
  fall_back_ = new QCheckBox("Fallback to parent");
  form->addRow("Response time (seconds):", response_time_);
  form->addRow("Retries:", retries_);
  form->addRow("Delay time (seconds):", delay_time_);
  form->addRow("Dispatch hours:", hours);
  form->addRow(use_parent_);
  form->addRow(fall_back_);
  layout->addWidget(timing);

  // Its title is replaced by the model's caption for the shown level.
  code_group_ = new QGroupBox(" Sub level name ");
  auto* code_layout = new QHBoxLayout(code_group_);
  code_ = TextField();
  code_layout->addWidget(code_);
  code_layout->addStretch();
  layout->addWidget(code_group_);

  tag_group_ = new QGroupBox(" Monitor Tags ");
  auto* tag_layout = new QVBoxLayout(tag_group_);
  tag_table_ = new QTableWidget(0, 4);
  tag_table_->setHorizontalHeaderLabels({"Name", "Type", "Category", "Summary"});
  tag_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tag_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  tag_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tag_table_->verticalHeader()->setVisible(false);
  tag_table_->horizontalHeader()->setStretchLastSection(true);
  tag_table_->setWordWrap(false);
  tag_layout->addWidget(tag_table_, 1);
  auto* tag_buttons = new QHBoxLayout;
  auto* add_tag = new QPushButton("Add tag...");
  auto* edit_tag = new QPushButton("Edit tag...");
  auto* delete_tag = new QPushButton("Delete tag");
  add_tag->setObjectName("addTag");
  tag_buttons->addWidget(add_tag);
  tag_buttons->addWidget(edit_tag);
  tag_buttons->addWidget(delete_tag);
  tag_buttons->addStretch();
  tag_layout->addLayout(tag_buttons);
  layout->addWidget(tag_group_, 1);
  layout->addStretch();

  // Wraps a setter for one level field: it skips while filling or when no level is shown, applies
  // the value, and marks the model changed. The auto parameter lets one wrapper serve int, bool
  // and QString signals.
  auto changed = [this](auto apply) {
    return [this, apply](auto value) {
      if (filling_ || level_page_level_ == nullptr) return;
      apply(*level_page_level_, value);
      model_->MarkChanged();
      Touched();
    };
  };
  connect(response_time_, &QSpinBox::valueChanged, this, changed([](TLevel& l, int v) { l.response_time = v; }));
  connect(retries_, &QSpinBox::valueChanged, this, changed([](TLevel& l, int v) { l.retries = v; }));
  connect(delay_time_, &QSpinBox::valueChanged, this, changed([](TLevel& l, int v) { l.delay_time = v; }));
  connect(start_hour_, &QComboBox::currentIndexChanged, this, changed([](TLevel& l, int v) { l.start_hour = v; }));
  connect(end_hour_, &QComboBox::currentIndexChanged, this, changed([](TLevel& l, int v) { l.end_hour = v; }));
  connect(use_parent_, &QCheckBox::toggled, this, changed([](TLevel& l, bool v) { l.use_parent = v; }));
  connect(fall_back_, &QCheckBox::toggled, this, changed([](TLevel& l, bool v) { l.fall_back = v; }));
  // A new code is also written into column 1 of the level's dispatch node. filling_ is set around
  // that write, so DispatchItemRenamed does not treat it as a rename.
  connect(code_, &QLineEdit::textEdited, this, changed([this](TLevel& l, const QString& v) {
            l.code = S(v);
            if (QTreeWidgetItem* item = DispatchItem(&l)) {
              filling_ = true;
              item->setText(1, v);
              filling_ = false;
            }
          }));
  connect(add_tag, &QPushButton::clicked, this, &TTelvarPropertiesForm::AddTag);
  connect(edit_tag, &QPushButton::clicked, this, &TTelvarPropertiesForm::EditTag);
  connect(tag_table_, &QTableWidget::cellDoubleClicked, this, &TTelvarPropertiesForm::EditTag);
  connect(delete_tag, &QPushButton::clicked, this, &TTelvarPropertiesForm::DeleteTag);
  return page;
}

// Builds the table of one level's recipients. FillLevelRecipients creates each row's widgets; only
// the category column holds a table item.
QWidget* TTelvarPropertiesForm::BuildLevelRecipientsPage() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  level_recipients_title_ = PageTitle("");
  level_recipients_title_->setTextFormat(Qt::PlainText);
  layout->addWidget(level_recipients_title_);
  // Columns: recipient combo, category text, receive mode combo, notifications box and send order
  // spin box.
  level_recipient_table_ = new QTableWidget(0, 5);
  level_recipient_table_->setHorizontalHeaderLabels(
      {"Recipient", "Category", "Receive", "Notifications", "Send order"});
  level_recipient_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  level_recipient_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  level_recipient_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  level_recipient_table_->verticalHeader()->setVisible(false);
  level_recipient_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  layout->addWidget(level_recipient_table_, 1);
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton("Add recipient...");
  auto* remove = new QPushButton("Delete recipient");
  add->setObjectName("addLevelRecipient");
  buttons->addWidget(add);
  buttons->addWidget(remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(add, &QPushButton::clicked, this, &TTelvarPropertiesForm::AddLevelRecipient);
  connect(remove, &QPushButton::clicked, this, &TTelvarPropertiesForm::DeleteLevelRecipient);
  return page;
}

// --- Trees -----------------------------------------------------------------

void TTelvarPropertiesForm::FillBaseTree() {
  // filling_ keeps the handlers of currentItemChanged and itemChanged idle while the tree is
  // cleared and rebuilt.
  filling_ = true;
  base_tree_->clear();
  // The root node is editable; renaming it changes the dispatcher name.
  auto* root = NewItem(nullptr, Q(model_->Properties().DispatcherName()), TNodeKind::kDispatcher, nullptr, true);
  base_tree_->addTopLevelItem(root);
  NewItem(root, "Communication Drivers", TNodeKind::kDrivers);
  NewItem(root, "Sounds", TNodeKind::kSounds);
  auto* monitors = NewItem(root, "Monitors", TNodeKind::kMonitors);
  // The local monitor node cannot be renamed here and is listed before the monitors that are
  // children of the model's root level.
  NewItem(monitors, "Local monitor", TNodeKind::kLocalMonitor, &model_->LocalMonitor());
  for (const auto& monitor : model_->Root().Children()) {
    NewItem(monitors, Q(monitor->name), TNodeKind::kMonitor, monitor.get(), true);
  }
  auto* recipients = NewItem(root, "Recipients", TNodeKind::kRecipients);
  for (const auto& recipient : model_->Recipients().Items()) {
    NewItem(recipients, Q(recipient->name), TNodeKind::kRecipient, recipient.get(), true);
  }
  NewItem(root, "Heartbeat settings", TNodeKind::kHeartbeats);
  // Every node is expanded, so all monitors and recipients show at once.
  base_tree_->expandAll();
  filling_ = false;
}

// Adds a level node and its subtree recursively. Under each level sit a "Recipients" node of
// category 0 with four category nodes below it, then the child levels. The root level is
// top-level, cannot be renamed and shows no code. For the root only, the local monitor's subtree
// is added before the root's own children.
void TTelvarPropertiesForm::AddLevelItems(QTreeWidgetItem* parent, TLevel& level) {
  QTreeWidgetItem* item = nullptr;
  if (parent == nullptr) {
    item = NewItem(nullptr, Q(level.name), TNodeKind::kLevel, &level);
    dispatch_tree_->addTopLevelItem(item);
  } else {
    item = NewItem(parent, Q(level.name), TNodeKind::kLevel, &level, true);
    // Column 1 shows the level's code only where the model says codes apply.
    item->setText(1, model_->ShowsCode(level) ? Q(level.code) : QString());
  }
  auto* recipients = NewItem(item, kCategoryNames[0], TNodeKind::kLevelRecipients, &level);
  recipients->setData(0, kCategoryRole, 0);
  for (int category = 1; category <= 4; ++category) {
    auto* node = NewItem(recipients, kCategoryNames[category], TNodeKind::kLevelRecipients, &level);
    node->setData(0, kCategoryRole, category);
  }
  if (parent == nullptr) AddLevelItems(item, model_->LocalMonitor());
  for (const auto& child : level.Children()) AddLevelItems(item, *child);
}

void TTelvarPropertiesForm::FillDispatchTree() {
  filling_ = true;
  dispatch_tree_->clear();
  // filling_ stays set through the whole recursive build.
  AddLevelItems(nullptr, model_->Root());
  // Levels open, recipient nodes closed: the tree shows the levels at a glance.
  for (QTreeWidgetItemIterator it(dispatch_tree_); *it; ++it) {
    (*it)->setExpanded(KindOf(*it) == TNodeKind::kLevel);
  }
  filling_ = false;
}

// Returns the first item of the given kind; with a null object any item of that kind matches, as
// used to find the Monitors or Recipients group node.
QTreeWidgetItem* TTelvarPropertiesForm::BaseItem(TNodeKind kind, const void* object) const {
  for (QTreeWidgetItemIterator it(base_tree_); *it; ++it) {
    if (KindOf(*it) == kind && (object == nullptr || ObjectOf<const void>(*it) == object)) return *it;
  }
  return nullptr;
}

// Matches only level nodes, so the recipient nodes that carry the same level address are passed
// over.
QTreeWidgetItem* TTelvarPropertiesForm::DispatchItem(const TLevel* level) const {
  for (QTreeWidgetItemIterator it(dispatch_tree_); *it; ++it) {
    if (KindOf(*it) == TNodeKind::kLevel && ObjectOf<const TLevel>(*it) == level) return *it;
  }
  return nullptr;
}

// Finds the recipient node of the given level and category, 0 for "Recipients" and 1..4 for the
// category nodes.
QTreeWidgetItem* TTelvarPropertiesForm::CategoryItem(const TLevel* level, int category) const {
  for (QTreeWidgetItemIterator it(dispatch_tree_); *it; ++it) {
    if (KindOf(*it) == TNodeKind::kLevelRecipients && ObjectOf<const TLevel>(*it) == level &&
        (*it)->data(0, kCategoryRole).toInt() == category) {
      return *it;
    }
  }
  return nullptr;
}

// setCurrentItem emits currentItemChanged only when the item actually changes, so the explicit
// ShowBasePage also refreshes a page whose item was already current.
void TTelvarPropertiesForm::SelectBaseItem(QTreeWidgetItem* item) {
  tabs_->setCurrentIndex(0);
  base_tree_->setCurrentItem(item);
  ShowBasePage(item);
}

void TTelvarPropertiesForm::SelectDispatchItem(QTreeWidgetItem* item) {
  tabs_->setCurrentIndex(1);
  dispatch_tree_->setCurrentItem(item);
  ShowDispatchPage(item);
}

// Refills both trees and restores the selection by object address, since the old items are gone. A
// null address or a missing object falls back to the top item. The base search compares addresses
// only, whatever the node kind.
void TTelvarPropertiesForm::RebuildKeepingSelection(const void* base_object, const void* dispatch_object) {
  FillBaseTree();
  FillDispatchTree();
  QTreeWidgetItem* base = nullptr;
  for (QTreeWidgetItemIterator it(base_tree_); *it && base_object; ++it) {
    if (ObjectOf<const void>(*it) == base_object) {
      base = *it;
      break;
    }
  }
  base_tree_->setCurrentItem(base != nullptr ? base : base_tree_->topLevelItem(0));
  ShowBasePage(base_tree_->currentItem());
  // The dispatch address is treated as a level; callers pass a level or null.
  QTreeWidgetItem* level = DispatchItem(static_cast<const TLevel*>(dispatch_object));
  dispatch_tree_->setCurrentItem(level != nullptr ? level : dispatch_tree_->topLevelItem(0));
  ShowDispatchPage(dispatch_tree_->currentItem());
}

// --- Pages -----------------------------------------------------------------

void TTelvarPropertiesForm::ShowBasePage(QTreeWidgetItem* item) {
  // Clearing both page pointers makes the handlers on hidden pages do nothing; the fill methods
  // below set the pointer again for the page shown. Does nothing while filling.
  if (item == nullptr || filling_) return;
  monitor_page_monitor_ = nullptr;
  recipient_page_recipient_ = nullptr;
  switch (KindOf(item)) {
    case TNodeKind::kDispatcher:
      title_name_->setText(Q(model_->Properties().DispatcherName()));
      base_pages_->setCurrentIndex(kTitlePage);
      break;
    case TNodeKind::kDrivers:
      FillDriverTable();
      base_pages_->setCurrentIndex(kDriversPage);
      break;
    case TNodeKind::kSounds:
      FillSounds();
      base_pages_->setCurrentIndex(kSoundsPage);
      break;
    case TNodeKind::kLocalMonitor:
      FillLocalMonitor();
      base_pages_->setCurrentIndex(kLocalPage);
      break;
    case TNodeKind::kMonitor:
      FillMonitorPage(*ObjectOf<TLevel>(item));
      base_pages_->setCurrentIndex(kMonitorPage);
      break;
    case TNodeKind::kRecipient:
      FillRecipientPage(*ObjectOf<TRecipient>(item));
      base_pages_->setCurrentIndex(kRecipientPage);
      break;
    case TNodeKind::kHeartbeats:
      FillHeartbeats();
      base_pages_->setCurrentIndex(kHeartbeatPage);
      break;
    case TNodeKind::kMonitors:
    case TNodeKind::kRecipients:
      FillGroupPage(KindOf(item));
      base_pages_->setCurrentIndex(kGroupPage);
      break;
    default:
      break;
  }
}

// Every dispatch node stores a level address, including the recipient nodes. Only level nodes
// change level_page_level_; the others pass their category role to the recipients page.
void TTelvarPropertiesForm::ShowDispatchPage(QTreeWidgetItem* item) {
  if (item == nullptr || filling_) return;
  TLevel* level = ObjectOf<TLevel>(item);
  if (KindOf(item) == TNodeKind::kLevel) {
    level_page_level_ = level;
    FillLevelPage(*level);
    dispatch_pages_->setCurrentIndex(kLevelPage);
  } else {
    FillLevelRecipients(*level, item->data(0, kCategoryRole).toInt());
    dispatch_pages_->setCurrentIndex(kLevelRecipientsPage);
  }
}

// Rebuilds the driver rows; each cell stores the driver's address, and CurrentDriver reads it from
// column 0.
void TTelvarPropertiesForm::FillDriverTable() {
  filling_ = true;
  const auto& drivers = model_->Drivers().Items();
  driver_table_->setRowCount(static_cast<int>(drivers.size()));
  int row = 0;
  for (const auto& driver : drivers) {
    const QString cells[] = {Q(driver->id), Q(driver->name), Q(driver->module_name), Q(driver->summary)};
    for (int column = 0; column < 4; ++column) {
      auto* cell = new QTableWidgetItem(cells[column]);
      cell->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<qulonglong>(driver.get())));
      driver_table_->setItem(row, column, cell);
    }
    ++row;
  }
  driver_table_->resizeColumnsToContents();
  driver_table_->resizeRowsToContents();
  // Runs while filling_ is set, so the port's valueChanged handler does not write the value back.
  tcp_port_->setValue(model_->Properties().TcpPort());
  filling_ = false;
}

// Converts each stored repeat count into the matching combo index through SoundChoiceIndex.
void TTelvarPropertiesForm::FillSounds() {
  filling_ = true;
  const TProperties& p = model_->Properties();
  const std::string files[] = {p.HintSoundFile(), p.WarningSoundFile(), p.ErrorSoundFile()};
  const int counts[] = {p.HintSoundRepeatCount(), p.WarningSoundRepeatCount(), p.ErrorSoundRepeatCount()};
  for (int i = 0; i < 3; ++i) {
    sound_files_[i]->setText(Q(files[i]));
    sound_choices_[i]->setCurrentIndex(SoundChoiceIndex(SoundKindOf(i), counts[i]));
  }
  filling_ = false;
}

// Loads the whole local monitor page from the properties and the model's drive and process lists.
void TTelvarPropertiesForm::FillLocalMonitor() {
  filling_ = true;
  TProperties& p = model_->Properties();
  local_enabled_->setChecked(p.LocalMonitorEnabled());
  local_controls_->setEnabled(p.LocalMonitorEnabled());
  auto_popup_->setChecked(p.LocalMonitorAutoPopup());
  event_log_->setChecked(p.LocalMonitorCopyToEventLog());
  check_interval_->setValue(p.DiskspaceCheckInterval());
  drives_->clear();
  // The drive selected last time is restored only when this setting is exactly one character equal
  // to a drive letter; otherwise the first drive is selected.
  const std::string current = ReadText(p, "DispatcherCurrentDrive");
  for (const TDriveEntry& drive : model_->Drives()) {
    // A drive 'C' shows as "C:" followed by three spaces and its path.
    auto* item = new QListWidgetItem(QString("%1:   %2").arg(QChar(drive.letter)).arg(Q(drive.path)));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(p.CheckDrive(drive.letter) ? Qt::Checked : Qt::Unchecked);
    item->setData(Qt::UserRole, static_cast<int>(drive.letter));
    drives_->addItem(item);
    if (current.size() == 1 && current[0] == drive.letter) drives_->setCurrentItem(item);
  }
  if (drives_->currentItem() == nullptr && drives_->count() > 0) drives_->setCurrentRow(0);
  processes_->clear();
  for (const std::string& process : p.LocalProcesses()) processes_->addItem(Q(process));
  available_processes_->clear();
  for (const std::string& name : model_->AvailableProcessNames()) available_processes_->addItem(Q(name));
  // filling_ is cleared first because FillDriveDetails sets and clears it on its own, and the
  // drive details must be filled here since currentRowChanged was ignored during the fill.
  filling_ = false;
  FillDriveDetails();
}

// Shows the capacity, free space and levels of the selected drive, then records that drive in the
// model. Returns at once when no drive is selected.
void TTelvarPropertiesForm::FillDriveDetails() {
  QListWidgetItem* item = drives_->currentItem();
  if (item == nullptr) return;
  const char letter = static_cast<char>(item->data(Qt::UserRole).toInt());
  filling_ = true;
  for (const TDriveEntry& drive : model_->Drives()) {
    if (drive.letter != letter) continue;
    // An empty optional shows "unknown" instead of a number.
    drive_capacity_->setText(drive.capacity_mb ? QString("%1 MB").arg(*drive.capacity_mb) : QString("unknown"));
    drive_free_->setText(drive.free_mb ? QString("%1 MB").arg(*drive.free_mb) : QString("unknown"));
  }
  drive_warning_->setValue(model_->Properties().DriveWarningLevel(letter));
  drive_error_->setValue(model_->Properties().DriveErrorLevel(letter));
  filling_ = false;
  // Runs after filling_ is cleared.
  model_->SetCurrentDrive(letter);
}

// Points the monitor page at this monitor and loads its values. The link combo lists the model's
// candidates, with each name as text and each ID as data.
void TTelvarPropertiesForm::FillMonitorPage(TLevel& monitor) {
  filling_ = true;
  monitor_page_monitor_ = &monitor;
  monitor_title_->setText(Q(monitor.name));
  TDriver* driver = model_->Drivers().Find(monitor.driver_id);
  // Falls back to the raw driver ID when no driver has that ID.
  monitor_driver_->setText(driver != nullptr ? Q(driver->name) : Q(monitor.driver_id));
  monitor_summary_->setText(Q(monitor.summary));
  monitor_password_->setText(Q(monitor.password));
  watchdog_->setChecked(monitor.watchdog);
  watchdog_timeout_->setValue(monitor.watchdog_timeout);
  linked_to_->clear();
  for (TLevel* other : model_->LinkCandidates(monitor)) linked_to_->addItem(Q(other->name), Q(other->ID()));
  const bool linked = !monitor.linked_to.empty();
  linked_->setChecked(linked);
  linked_to_->setEnabled(linked);
  // A linked_to that matches no candidate gives findData -1, which leaves the combo with no
  // selection.
  if (linked) linked_to_->setCurrentIndex(linked_to_->findData(Q(monitor.linked_to)));
  filling_ = false;
}

// Points the recipient page at this recipient and loads its values.
void TTelvarPropertiesForm::FillRecipientPage(TRecipient& recipient) {
  filling_ = true;
  recipient_page_recipient_ = &recipient;
  recipient_title_->setText(Q(recipient.name));
  TDriver* driver = model_->Drivers().Find(recipient.driver_id);
  recipient_driver_->setText(driver != nullptr ? Q(driver->name) : Q(recipient.driver_id));
  recipient_summary_->setText(Q(recipient.summary));
  recipient_password_->setText(Q(recipient.password));
  only_if_scheduled_->setChecked(recipient.only_if_scheduled);
  filling_ = false;
}

void TTelvarPropertiesForm::FillHeartbeats() {
  filling_ = true;
  TProperties& p = model_->Properties();
  send_heartbeats_->setChecked(p.SendHeartbeats());
  heartbeat_recipient_->clear();
  // Empty first entry meaning no recipient.
  heartbeat_recipient_->addItem("", "");
  for (const auto& recipient : model_->Recipients().Items()) {
    heartbeat_recipient_->addItem(Q(recipient->name), Q(recipient->id));
  }
  // An ID that matches no entry gives -1, and std::max turns that into 0, the empty entry.
  heartbeat_recipient_->setCurrentIndex(std::max(0, heartbeat_recipient_->findData(Q(p.HeartbeatsRecipient()))));
  heartbeat_interval_->setValue(p.HeartbeatsInterval());
  // Read with defaults: off, and a 60 second interval.
  database_heartbeats_->setChecked(ReadBool(p, "DBHeartbeatsCheck", false));
  database_heartbeat_interval_->setValue(ReadInteger(p, "DBHeartbeatsInterval", 60));
  filling_ = false;
}

// No filling_ guard is needed, because the group list has no change handlers.
void TTelvarPropertiesForm::FillGroupPage(TNodeKind kind) {
  group_list_->clear();
  auto driver_name = [this](const std::string& id) {
    TDriver* driver = model_->Drivers().Find(id);
    return driver != nullptr ? Q(driver->name) : Q(id);
  };
  if (kind == TNodeKind::kMonitors) {
    group_title_->setText("All monitors");
    group_add_->setText("Add monitor...");
    // The local monitor comes first, with no driver and a fixed summary.
    new QTreeWidgetItem(group_list_, {Q(model_->LocalMonitor().name), "", "Checks of this machine"});
    for (const auto& monitor : model_->Root().Children()) {
      new QTreeWidgetItem(group_list_, {Q(monitor->name), driver_name(monitor->driver_id), Q(monitor->summary)});
    }
  } else {
    group_title_->setText("All recipients");
    group_add_->setText("Add recipient...");
    for (const auto& recipient : model_->Recipients().Items()) {
      new QTreeWidgetItem(group_list_,
                          {Q(recipient->name), driver_name(recipient->driver_id), Q(recipient->summary)});
    }
  }
  // Only the name and driver columns are sized to content; the summary column takes the rest.
  for (int column = 0; column < 2; ++column) group_list_->resizeColumnToContents(column);
}

// Loads timing, parent options, code and tag visibility for one level.
void TTelvarPropertiesForm::FillLevelPage(TLevel& level) {
  filling_ = true;
  level_title_->setText(Q(level.name));
  response_time_->setValue(level.response_time);
  retries_->setValue(level.retries);
  delay_time_->setValue(level.delay_time);
  start_hour_->setCurrentIndex(level.start_hour);
  end_hour_->setCurrentIndex(level.end_hour);
  use_parent_->setChecked(level.use_parent);
  fall_back_->setChecked(level.fall_back);
  // The root level has no parent, so both parent options are disabled for it.
  use_parent_->setEnabled(!level.IsRoot());
  fall_back_->setEnabled(!level.IsRoot());
  code_group_->setVisible(model_->ShowsCode(level));
  code_group_->setTitle(Q(model_->CodeCaption(level)));
  code_->setText(Q(level.code));
  tag_group_->setVisible(model_->ShowsTags(level));
  filling_ = false;
  // Runs after filling_ is cleared, because the tag table has no change handlers.
  FillTagTable(level);
}

// Rebuilds the tag rows; each cell stores the tag's address, which EditTag and DeleteTag read from
// column 0.
void TTelvarPropertiesForm::FillTagTable(TLevel& level) {
  tag_table_->setRowCount(static_cast<int>(level.LevelTags().size()));
  int row = 0;
  for (const auto& tag : level.LevelTags()) {
    const QString cells[] = {Q(tag->name), Q(std::string(TagTypeWord(tag->type))),
                             Q(std::string(TagCategoryWord(tag->category))), Q(tag->summary)};
    for (int column = 0; column < 4; ++column) {
      auto* cell = new QTableWidgetItem(cells[column]);
      cell->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<qulonglong>(tag.get())));
      tag_table_->setItem(row, column, cell);
    }
    ++row;
  }
  tag_table_->resizeColumnsToContents();
}

// Records the level and category so DeleteLevelRecipient can refill the same view later. Each
// row's widgets write straight into their TLevelRecipient through the captured pointer.
void TTelvarPropertiesForm::FillLevelRecipients(TLevel& level, int category) {
  recipients_level_ = &level;
  recipients_category_ = category;
  level_recipients_title_->setText(Q(level.name) + " - " + kCategoryNames[category]);
  level_recipient_table_->clearContents();
  std::vector<TLevelRecipient*> rows;
  for (const auto& lr : level.LevelRecipients()) {
    // "Recipients" lists them all; a category node those of its category.
    if (category == 0 || lr->category == category) rows.push_back(lr.get());
  }
  level_recipient_table_->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    TLevelRecipient* lr = rows[static_cast<std::size_t>(row)];
    auto* recipient = new QComboBox;
    // Recipient entries carry the ID as data; an ID that matches no recipient leaves the combo
    // with no selection.
    for (const auto& r : model_->Recipients().Items()) recipient->addItem(Q(r->name), Q(r->id));
    recipient->setCurrentIndex(recipient->findData(Q(lr->recipient_id)));
    // Categories outside 0..4 are clamped before indexing: 7 shows as "Manager" and -1 as
    // "Recipients".
    auto* category_cell = new QTableWidgetItem(kCategoryNames[std::clamp(lr->category, 0, 4)]);
    category_cell->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<qulonglong>(lr)));
    auto* mode = new QComboBox;
    for (const std::string& text : ReceiveModes()) mode->addItem(Q(text));
    mode->setCurrentIndex(ReceiveModeIndex(lr->flags));
    auto* notifications = new QCheckBox("Notifications");
    notifications->setChecked((lr->flags & kLevelRecipientNotifications) != 0);
    auto* order = Spin(0, 99);
    order->setValue(lr->send_order);
    level_recipient_table_->setCellWidget(row, 0, recipient);
    level_recipient_table_->setItem(row, 1, category_cell);
    level_recipient_table_->setCellWidget(row, 2, mode);
    level_recipient_table_->setCellWidget(row, 3, notifications);
    level_recipient_table_->setCellWidget(row, 4, order);
    // Recomputes all of the row's flags from both the mode combo and the notifications box,
    // whichever of the two changed.
    auto flags = [this, lr, mode, notifications] {
      lr->flags = LevelRecipientFlags(mode->currentIndex(), notifications->isChecked());
      model_->MarkChanged();
      Touched();
    };
    // Connections are made after the initial values are set, so loading the row fires no handler
    // and needs no filling_ guard.
    connect(recipient, &QComboBox::currentIndexChanged, this, [this, lr, recipient] {
      lr->recipient_id = S(recipient->currentData().toString());
      model_->MarkChanged();
      Touched();
    });
    connect(mode, &QComboBox::currentIndexChanged, this, flags);
    connect(notifications, &QCheckBox::toggled, this, flags);
    connect(order, &QSpinBox::valueChanged, this, [this, lr](int value) {
      lr->send_order = value;
      model_->MarkChanged();
      Touched();
    });
  }
  level_recipient_table_->resizeColumnsToContents();
}

// --- Renaming and menus ----------------------------------------------------

void TTelvarPropertiesForm::BaseItemRenamed(QTreeWidgetItem* item) {
  // Applies an in-place rename of a base node. The dispatcher name is always accepted. A monitor
  // or recipient rename the model refuses puts the old name back in the tree, while filling_ is
  // set so this handler does not run again.
  if (filling_) return;
  const std::string name = S(item->text(0));
  bool accepted = true;
  std::string old_name;
  switch (KindOf(item)) {
    case TNodeKind::kDispatcher:
      if (name != model_->Properties().DispatcherName()) {
        model_->Properties().SetDispatcherName(name);
        model_->MarkChanged();
      }
      title_name_->setText(Q(name));
      break;
    case TNodeKind::kMonitor: {
      TLevel* monitor = ObjectOf<TLevel>(item);
      old_name = monitor->name;
      // An accepted monitor name is copied to the matching level node in the dispatch tree.
      accepted = model_->RenameMonitor(*monitor, name);
      if (accepted) {
        if (QTreeWidgetItem* level = DispatchItem(monitor)) {
          filling_ = true;
          level->setText(0, Q(name));
          filling_ = false;
        }
        if (monitor_page_monitor_ == monitor) monitor_title_->setText(Q(name));
      }
      break;
    }
    case TNodeKind::kRecipient: {
      TRecipient* recipient = ObjectOf<TRecipient>(item);
      old_name = recipient->name;
      accepted = model_->RenameRecipient(*recipient, name);
      if (accepted && recipient_page_recipient_ == recipient) recipient_title_->setText(Q(name));
      break;
    }
    default:
      break;
  }
  if (!accepted) {
    filling_ = true;
    item->setText(0, Q(old_name));
    filling_ = false;
  }
  // Nodes of other kinds keep accepted true, so their text is never reverted.
  Touched();
}

// Applies an in-place rename of a level node. Monitors other than the local one go through
// RenameMonitor and, when accepted, are copied to the base tree. Other levels, including the local
// monitor, go through RenameLevel without a check.
void TTelvarPropertiesForm::DispatchItemRenamed(QTreeWidgetItem* item) {
  if (filling_ || KindOf(item) != TNodeKind::kLevel) return;
  TLevel* level = ObjectOf<TLevel>(item);
  const std::string name = S(item->text(0));
  bool accepted = true;
  const std::string old_name = level->name;
  if (level->IsMonitor() && level != &model_->LocalMonitor()) {
    accepted = model_->RenameMonitor(*level, name);
    if (accepted) {
      if (QTreeWidgetItem* base = BaseItem(TNodeKind::kMonitor, level)) {
        filling_ = true;
        base->setText(0, Q(name));
        filling_ = false;
      }
    }
  } else {
    model_->RenameLevel(*level, name);
  }
  filling_ = true;
  if (!accepted) item->setText(0, Q(old_name));
  filling_ = false;
  // The title shows the name the model kept, which can differ from the typed text.
  if (level_page_level_ == level) level_title_->setText(Q(level->name));
  Touched();
}

// Right-clicking selects the node first, because the action slots act on the current node. Node
// kinds without actions get no menu.
void TTelvarPropertiesForm::BaseContextMenu(const QPoint& position) {
  QTreeWidgetItem* item = base_tree_->itemAt(position);
  if (item == nullptr) return;
  base_tree_->setCurrentItem(item);
  QMenu menu(this);
  switch (KindOf(item)) {
    case TNodeKind::kDispatcher:
      rename_action_->setText("&Rename telvar");
      menu.addAction(rename_action_);
      break;
    case TNodeKind::kMonitors:
      menu.addAction(add_monitor_action_);
      break;
    case TNodeKind::kMonitor:
      rename_action_->setText("&Rename monitor");
      menu.addActions({add_monitor_action_, clone_monitor_action_, delete_monitor_action_, rename_action_});
      break;
    case TNodeKind::kRecipients:
      menu.addAction(add_recipient_action_);
      break;
    case TNodeKind::kRecipient:
      rename_action_->setText("&Rename recipient");
      menu.addActions({add_recipient_action_, clone_recipient_action_, delete_recipient_action_, rename_action_});
      break;
    default:
      return;
  }
  menu.exec(base_tree_->viewport()->mapToGlobal(position));
}

// The root level gets no menu. Clone and delete are offered only from depth 3, which matches the
// checks in CloneSubLevel and DeleteSubLevel. Recipient nodes get an add action that the menu
// owns.
void TTelvarPropertiesForm::DispatchContextMenu(const QPoint& position) {
  QTreeWidgetItem* item = dispatch_tree_->itemAt(position);
  if (item == nullptr) return;
  dispatch_tree_->setCurrentItem(item);
  QMenu menu(this);
  if (KindOf(item) == TNodeKind::kLevel) {
    TLevel* level = ObjectOf<TLevel>(item);
    if (level->IsRoot()) return;
    menu.addAction(add_sub_level_action_);
    if (level->Depth() >= 3) menu.addActions({clone_sub_level_action_, delete_sub_level_action_});
    menu.addAction(rename_level_action_);
  } else {
    auto* add = menu.addAction("Add recipient...");
    connect(add, &QAction::triggered, this, &TTelvarPropertiesForm::AddLevelRecipient);
  }
  menu.exec(dispatch_tree_->viewport()->mapToGlobal(position));
}

// Starts renaming only on editable nodes; the group nodes and the local monitor node stay fixed.
void TTelvarPropertiesForm::RenameCurrent() {
  if (QTreeWidgetItem* item = base_tree_->currentItem(); item && (item->flags() & Qt::ItemIsEditable)) {
    base_tree_->editItem(item, 0);
  }
}

// --- Current objects -------------------------------------------------------

TLevel* TTelvarPropertiesForm::CurrentMonitor() const {
  QTreeWidgetItem* item = base_tree_->currentItem();
  return item != nullptr && KindOf(item) == TNodeKind::kMonitor ? ObjectOf<TLevel>(item) : nullptr;
}

// Null unless the selected base node is a recipient.
TRecipient* TTelvarPropertiesForm::CurrentRecipient() const {
  QTreeWidgetItem* item = base_tree_->currentItem();
  return item != nullptr && KindOf(item) == TNodeKind::kRecipient ? ObjectOf<TRecipient>(item) : nullptr;
}

// Any dispatch node gives a level, since the recipient nodes store their level too.
TLevel* TTelvarPropertiesForm::CurrentLevel() const {
  QTreeWidgetItem* item = dispatch_tree_->currentItem();
  return item != nullptr ? ObjectOf<TLevel>(item) : nullptr;
}

// Level nodes give 0, the same as the "Recipients" node that lists every recipient.
int TTelvarPropertiesForm::CurrentCategory() const {
  QTreeWidgetItem* item = dispatch_tree_->currentItem();
  return item != nullptr && KindOf(item) == TNodeKind::kLevelRecipients ? item->data(0, kCategoryRole).toInt() : 0;
}

// Reads the driver address from column 0 of the current row; with no current row the result is
// null.
TDriver* TTelvarPropertiesForm::CurrentDriver() const {
  const int row = driver_table_->currentRow();
  QTableWidgetItem* cell = row >= 0 ? driver_table_->item(row, 0) : nullptr;
  return cell != nullptr ? reinterpret_cast<TDriver*>(cell->data(Qt::UserRole).value<qulonglong>()) : nullptr;
}

// --- Operations ------------------------------------------------------------

void TTelvarPropertiesForm::Touched() { apply_->setEnabled(model_->HasUnsavedChanges()); }

// On failure the model's last error is shown; the unsaved flag then keeps Apply enabled.
void TTelvarPropertiesForm::Apply() {
  if (model_->Save() != kResultDone) gui::ShowError(this, Q(model_->LastError()));
  Touched();
}

// After the refill, the row whose ID cell matches the new driver is selected.
void TTelvarPropertiesForm::AddDriver() {
  if (TDriver* driver = model_->AddDriver()) {
    FillDriverTable();
    for (int row = 0; row < driver_table_->rowCount(); ++row) {
      if (driver_table_->item(row, 0)->text() == Q(driver->id)) driver_table_->selectRow(row);
    }
  }
  Touched();
}

void TTelvarPropertiesForm::EditDriver() {
  if (TDriver* driver = CurrentDriver(); driver && model_->EditDriver(*driver)) FillDriverTable();
  Touched();
}

void TTelvarPropertiesForm::DeleteDriver() {
  if (TDriver* driver = CurrentDriver(); driver && model_->DeleteDriver(*driver)) FillDriverTable();
  Touched();
}

// The rebuild selects the new monitor in both trees; then the base tab is shown and in-place
// renaming starts on it.
void TTelvarPropertiesForm::AddMonitor() {
  if (TLevel* monitor = model_->AddMonitor()) {
    RebuildKeepingSelection(monitor, monitor);
    tabs_->setCurrentIndex(0);
    base_tree_->editItem(base_tree_->currentItem(), 0);
  }
  Touched();
}

// Falls back to the monitor shown on the page when the selected base node is not a monitor; with
// neither, nothing happens.
void TTelvarPropertiesForm::CloneMonitor() {
  TLevel* source = CurrentMonitor();
  if (source == nullptr) source = monitor_page_monitor_;
  if (source == nullptr) return;
  if (TLevel* monitor = model_->CloneMonitor(*source)) RebuildKeepingSelection(monitor, monitor);
  Touched();
}

// Both page pointers are cleared before the rebuild because they may point at the deleted level.
// Afterwards the Monitors group node is selected.
void TTelvarPropertiesForm::DeleteMonitor() {
  TLevel* monitor = CurrentMonitor();
  if (monitor == nullptr) monitor = monitor_page_monitor_;
  if (monitor == nullptr) return;
  if (model_->DeleteMonitor(*monitor)) {
    monitor_page_monitor_ = nullptr;
    level_page_level_ = nullptr;
    RebuildKeepingSelection(nullptr, nullptr);
    SelectBaseItem(BaseItem(TNodeKind::kMonitors));
  }
  Touched();
}

// Keeps the current dispatch level selected and starts in-place renaming of the new recipient.
void TTelvarPropertiesForm::AddRecipient() {
  if (TRecipient* recipient = model_->AddRecipient()) {
    RebuildKeepingSelection(recipient, CurrentLevel());
    tabs_->setCurrentIndex(0);
    base_tree_->editItem(base_tree_->currentItem(), 0);
  }
  Touched();
}

// Falls back to the recipient shown on the page, as CloneMonitor does.
void TTelvarPropertiesForm::CloneRecipient() {
  TRecipient* source = CurrentRecipient();
  if (source == nullptr) source = recipient_page_recipient_;
  if (source == nullptr) return;
  if (TRecipient* recipient = model_->CloneRecipient(*source)) RebuildKeepingSelection(recipient, CurrentLevel());
  Touched();
}

// Clears the page pointer before the rebuild, then selects the Recipients group node.
void TTelvarPropertiesForm::DeleteRecipient() {
  TRecipient* recipient = CurrentRecipient();
  if (recipient == nullptr) recipient = recipient_page_recipient_;
  if (recipient == nullptr) return;
  if (model_->DeleteRecipient(*recipient)) {
    recipient_page_recipient_ = nullptr;
    RebuildKeepingSelection(nullptr, CurrentLevel());
    SelectBaseItem(BaseItem(TNodeKind::kRecipients));
  }
  Touched();
}

// The root level cannot take a sub level here. The base selection is kept by the address of the
// current base node's object.
void TTelvarPropertiesForm::AddSubLevel() {
  TLevel* parent = CurrentLevel();
  if (parent == nullptr || parent->IsRoot()) return;
  if (TLevel* level = model_->AddSubLevel(*parent)) {
    RebuildKeepingSelection(base_tree_->currentItem() ? ObjectOf<const void>(base_tree_->currentItem()) : nullptr,
                            level);
    tabs_->setCurrentIndex(1);
  }
  Touched();
}

// Only levels at depth 3 or more are cloned, the same depth at which the menu offers it.
void TTelvarPropertiesForm::CloneSubLevel() {
  TLevel* source = CurrentLevel();
  if (source == nullptr || source->Depth() < 3) return;
  if (TLevel* level = model_->CloneSubLevel(*source)) {
    RebuildKeepingSelection(nullptr, level);
    tabs_->setCurrentIndex(1);
  }
  Touched();
}

// The parent is read first because the level is gone after the delete; the rebuild then selects
// that parent.
void TTelvarPropertiesForm::DeleteSubLevel() {
  TLevel* level = CurrentLevel();
  if (level == nullptr || level->Depth() < 3) return;
  TLevel* parent = level->Parent();
  if (model_->DeleteSubLevel(*level)) {
    level_page_level_ = nullptr;
    recipients_level_ = nullptr;
    RebuildKeepingSelection(nullptr, parent);
    tabs_->setCurrentIndex(1);
  }
  Touched();
}

// The category comes from the current node, 0 when a level node is selected. From a level node the
// view moves to that level's "Recipients" node, which fills the table; on a recipient node the
// current table is refilled.
void TTelvarPropertiesForm::AddLevelRecipient() {
  TLevel* level = CurrentLevel();
  if (level == nullptr) return;
  const int category = CurrentCategory();
  if (model_->AddLevelRecipient(*level, category) != nullptr) {
    if (KindOf(dispatch_tree_->currentItem()) != TNodeKind::kLevelRecipients) {
      SelectDispatchItem(CategoryItem(level, category));
    } else {
      FillLevelRecipients(*level, category);
    }
  }
  Touched();
}

// Finds the row's TLevelRecipient through the address stored in its category cell, then refills
// the view for the same level and category.
void TTelvarPropertiesForm::DeleteLevelRecipient() {
  const int row = level_recipient_table_->currentRow();
  if (recipients_level_ == nullptr || row < 0 || level_recipient_table_->item(row, 1) == nullptr) return;
  auto* lr = reinterpret_cast<TLevelRecipient*>(level_recipient_table_->item(row, 1)->data(Qt::UserRole).value<qulonglong>());
  model_->DeleteLevelRecipient(*recipients_level_, *lr);
  FillLevelRecipients(*recipients_level_, recipients_category_);
  Touched();
}

// Tag changes act on the level shown on the level page and refill only the tag table.
void TTelvarPropertiesForm::AddTag() {
  if (level_page_level_ != nullptr && model_->AddTag(*level_page_level_) != nullptr) FillTagTable(*level_page_level_);
  Touched();
}

// Reads the tag address from column 0 of the current row; with no row selected nothing happens.
void TTelvarPropertiesForm::EditTag() {
  const int row = tag_table_->currentRow();
  if (level_page_level_ == nullptr || row < 0 || tag_table_->item(row, 0) == nullptr) return;
  auto* tag = reinterpret_cast<TLevelTag*>(tag_table_->item(row, 0)->data(Qt::UserRole).value<qulonglong>());
  if (model_->EditTag(*level_page_level_, *tag)) FillTagTable(*level_page_level_);
  Touched();
}

void TTelvarPropertiesForm::DeleteTag() {
  const int row = tag_table_->currentRow();
  if (level_page_level_ == nullptr || row < 0 || tag_table_->item(row, 0) == nullptr) return;
  auto* tag = reinterpret_cast<TLevelTag*>(tag_table_->item(row, 0)->data(Qt::UserRole).value<qulonglong>());
  if (model_->DeleteTag(*level_page_level_, *tag)) FillTagTable(*level_page_level_);
  Touched();
}

// When the model agrees to change the data source and the login dialog succeeds, the window closes
// without asking any further questions.
void TTelvarPropertiesForm::ChangeDataSource() {
  if (!model_->PrepareDataSourceChange()) {
    Touched();
    return;
  }
  Touched();
  if (options_.login(this)) {
    closing_without_questions_ = true;
    close();
  }
}

// A wait cursor covers the restart. The display is started only after a successful restart, and
// any error is shown after the cursor is restored.
bool TTelvarPropertiesForm::RestartService() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TServiceRestartResult result = options_.restart();
  if (result.ok) options_.start_display();
  QApplication::restoreOverrideCursor();
  if (!result.ok) gui::ShowError(this, Q(result.error_text));
  return result.ok;
}

// Closing is accepted outright after a data source change or when the model is not opened;
// otherwise the model decides through RequestClose, which can ask questions through Prompts.
void TTelvarPropertiesForm::closeEvent(QCloseEvent* event) {
  if (closing_without_questions_ || !model_->Opened() || model_->RequestClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace telvar::editor

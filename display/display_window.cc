/*
 * Runs the operator display's main window. A single-shot timer polls the Telvar engine over a
 * local socket, and each answer goes into the TMessageList model, which calls back through the
 * TDisplayViews methods this window implements to keep the five sheets and the status tree in
 * step. A housekeeping pass, at most once a second, fits columns, starts alarm sounds and repaints
 * the alarm panel. Selected rows open an action menu whose replies go out through the Telvar API
 * and are marked in the model. The window also stores its geometry in the user's settings and a
 * single-instance flag in the program's INI file, and prints sheets.
 */
#include "display/display_window.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QScrollBar>
#include <QSoundEffect>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "api/qarntlvr.h"
#include "core/database/database_params.h"
#include "core/pipe_exchange.h"
#include "gui/application.h"
#include "gui/message_boxes.h"
#include "gui/program_ini.h"
#include "platform/home.h"
#include "platform/local_socket.h"
#include "platform/process.h"

namespace telvar::display {
namespace {

using namespace std::chrono_literals;

constexpr int kPollInterval = 100;    // ms while nothing comes
constexpr int kDrainInterval = 1;     // ms while messages come
constexpr auto kHousekeepingEvery = 1s;
constexpr auto kHousekeepingPause = 4s;  // after start and after answer 51
constexpr int kDrainStreakBeforePacing = 20;  // records in a row before repaints are paced
constexpr auto kRepaintEvery = 250ms;
constexpr const char* kRunningKey = "apprunning";
constexpr const char* kApiApplication = "QARN-Telvar";
constexpr int kAboutBoxLifetime = 300000;  // ms
constexpr int kEventTextColumn = 5;        // zero-based: column 6 of the sheets
constexpr int kEventTextCharacters = 60;   // the sheets' fixed width of column 6

QColor Colour(TRgb rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }
// Converts with the byte length, so zero bytes inside the text are kept rather than ending it.
QString Text(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A small round image with an optional letter: tool bar, tree types and states.
QIcon Disc(const QColor& colour, const QString& letter = {}, int size = 32) {
  // The disc is inset by 8% of the size on each side so its outline, size/16 pixels wide, stays
  // inside the pixmap. The letter is black on light colours (lightness above 160) and white
  // otherwise.
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour.darker(140), size / 16.0));
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(size * 0.08, size * 0.08, size * 0.84, size * 0.84));
  if (!letter.isEmpty()) {
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(size / 2);
    painter.setFont(font);
    painter.setPen(colour.lightness() > 160 ? Qt::black : Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, letter);
  }
  return QIcon(pixmap);
}

// The index follows the type image list of the model header; 6 and any other index get the teal
// incoming arrow, and the closed kinds 3 and 4 are paler shades of the open ones.
QIcon MakeTypeImage(int index) {
  switch (index) {
    case 0: return Disc(Colour(kRed), "!", 16);
    case 1: return Disc(Colour(kPurple), "!", 16);
    case 2: return Disc(Colour(kBlue), "i", 16);
    case 3: return Disc(QColor(190, 150, 150), "!", 16);
    case 4: return Disc(QColor(180, 150, 180), "!", 16);
    case 5: return Disc(QColor(230, 140, 0), QStringLiteral("\u2192"), 16);
    default: return Disc(QColor(0, 140, 140), QStringLiteral("\u2190"), 16);
  }
}

// These are the dots in the tree's status column, by kind; kinds without a case, new and
// dispatched among them, are blue.
QIcon MakeStatusImage(int kind) {
  switch (kind) {
    case kKindActionTaken: return Disc(QColor(230, 140, 0), {}, 12);
    case kKindSolved: return Disc(Colour(kGreen), {}, 12);
    case kKindCancelled: return Disc(Colour(kGrey), {}, 12);
    case kKindRejected: return Disc(Colour(kRed), {}, 12);
    default: return Disc(Colour(kBlue), {}, 12);
  }
}

// Images are drawn once: every node of the tree uses them.
const QIcon& TypeImage(int index) {
  // Built on the first call and kept for the program's life; QPixmap needs the application object,
  // so the first call must come after it exists.
  static const std::vector<QIcon> images = [] {
    std::vector<QIcon> made;
    for (int i = 0; i < kTypeImageCount; ++i) made.push_back(MakeTypeImage(i));
    return made;
  }();
  // Out-of-range indexes clamp to the first or last image instead of reading past the table.
  return images[static_cast<std::size_t>(std::clamp(index, 0, kTypeImageCount - 1))];
}

const QIcon& StatusImage(int status_value) {
  static const std::vector<QIcon> images = [] {
    std::vector<QIcon> made;
    for (int kind = 0; kind < 16; ++kind) made.push_back(MakeStatusImage(kind));
    return made;
  }();
  // The table holds 16 images, so StatusKind of the value must stay within 0 to 15.
  return images[static_cast<std::size_t>(StatusKind(status_value))];
}

class SoundEffectPlayer final : public TSoundPlayer {
 public:
  bool IsPlaying() const override { return effect_.isPlaying(); }
  // Stopping first lets the source change while the effect is idle.
  void Play(const std::string& file) override {
    effect_.stop();
    effect_.setSource(QUrl::fromLocalFile(Text(file)));
    effect_.play();  // starts once loaded; a file that fails to load stays silent
  }
  void Stop() override { effect_.stop(); }

 private:
  QSoundEffect effect_;
};

// The single-instance flag lives in the program's INI file.
long long ReadRunning(platform::SettingsHive& ini) {
  // An absent or unreadable key reads as 0, meaning not running.
  return ini.ReadInteger(gui::kProgramIniSection, kRunningKey).value_or(0);
}

}  // namespace

std::unique_ptr<TSoundPlayer> MakeSoundEffectPlayer() { return std::make_unique<SoundEffectPlayer>(); }

// ---------------------------------------------------------------------------

TDisplayWindow::TDisplayWindow(TDisplayOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  home_ = options_.home.empty() ? platform::InstallationHome() : options_.home;
  program_ini_ = std::make_unique<platform::IniFileHive>(home_ / (std::string(kProgramName) + ".ini"));
  setWindowTitle(QString::fromUtf8(kApplicationTitle));

  // A second copy closes at once and touches nothing else; its destructor
  // clears the flag, so a flag left by a copy that died blocks one start only.
  const long long running = ReadRunning(*program_ini_);
  // The flag is read before it is written, so this copy sees the value left by another; it is set
  // to 1 even when this copy is the second.
  program_ini_->WriteInteger(gui::kProgramIniSection, kRunningKey, 1);
  if (running > 0) {
    second_copy_ = close_without_asking_ = true;
    // Closing through a zero-delay timer lets the constructor return and the event loop start
    // first. The early return leaves every control unbuilt, which Page() and the destructor allow
    // for.
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }

  {
    // The machine hive is needed only for the socket path and is released at the end of the block.
    std::unique_ptr<platform::SettingsHive> machine = platform::OpenMachineHiveAt(home_);
    socket_path_ = platform::EngineSocketPath(*machine, home_);
  }
  const std::filesystem::path folder =
      options_.program_folder.empty() ? platform::ProgramFolder() : options_.program_folder;
  // Settings first take the program-folder defaults from an all-absent table, so they hold usable
  // values when properties are not loaded or fail to load.
  const std::optional<std::string> absent[6];
  sounds_ = SoundSettingsFrom(absent, folder.string());
  if (options_.load_properties) LoadProperties();
  // A test may supply the player and the reply sender; otherwise the Qt sound effect and the
  // Telvar API are used.
  if (!options_.player) options_.player = MakeSoundEffectPlayer();
  if (!options_.send_reply) {
    // If the API fails to start, api_ stays null and every reply reports TELVAR_FAILED without
    // calling the API.
    if (_InitializeTelvarApi(&api_, kApiApplication) != TELVAR_OK) api_ = nullptr;
    options_.send_reply = [this](int number, int code) {
      return api_ != nullptr ? _SendTelvarReply(api_, number, code) : TELVAR_FAILED;
    };
  }

  // The order matters: the sheets, tree and buttons must exist before the settings place the
  // window, PrepareSheets sets the headers and ShowPage checks a button.
  BuildControls();
  ReadWindowSettings();
  PrepareSheets();
  ShowPage(0);
  // Because of the pause, the first housekeeping waits until one second past this point, about
  // five seconds after start.
  housekeeping_time_ = std::chrono::steady_clock::now() + kHousekeepingPause;

  // The end of the user's session closes the window without asking.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { close_without_asking_ = true; });
  // The timer is single-shot and restarted at the end of each tick, so ticks never overlap and
  // each tick chooses the next interval.
  work_timer_ = new QTimer(this);
  work_timer_->setSingleShot(true);
  connect(work_timer_, &QTimer::timeout, this, &TDisplayWindow::WorkTimerTimer);
  work_timer_->start(kPollInterval);
}

TDisplayWindow::~TDisplayWindow() {
  // A second copy never started the API or placed the window, so it only clears the flag.
  if (!second_copy_) {
    if (api_ != nullptr) _TerminateTelvarApi(api_);
    // Geometry is saved only in the normal state; otherwise a minimized or maximized frame would
    // replace the stored place.
    if (!isMinimized() && !isMaximized()) WriteWindowSettings();
  }
  program_ini_->WriteInteger(gui::kProgramIniSection, kRunningKey, 0);
}

void TDisplayWindow::LoadProperties() {
  TDatabaseParams database(*platform::OpenMachineHiveAt(home_), home_);
  // A table that cannot be loaded shows the database layer's box; the
  // settings keep their defaults.
  if (database.LoadProperties() != kResultDone) return;
  // A key the table does not hold gives nothing, so the readers apply their defaults.
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    std::string text;
    if (database.GetValue(key, text) != kResultDone) return std::nullopt;
    return text;
  };
  const std::filesystem::path folder =
      options_.program_folder.empty() ? platform::ProgramFolder() : options_.program_folder;
  sounds_ = ReadSoundSettings(value, folder.string());
  auto_popup_configured_ = AutoPopupFrom(value("LocalMonitorAutoPopupCheck"));
}

// ---------------------------------------------------------------------------
// Controls

void TDisplayWindow::BuildControls() {
  // Six page buttons, whose indexes match the pages_ stack, come first, then the tool buttons.
  tool_bar_ = addToolBar(QStringLiteral("TelvarToolBar"));
  tool_bar_->setObjectName(QStringLiteral("TelvarToolBar"));
  tool_bar_->setMovable(false);
  tool_bar_->setIconSize(QSize(32, 32));
  tool_bar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The group is exclusive, so checking one page button unchecks the others.
  page_group_ = new QActionGroup(this);
  struct PageButton {
    const char* label;
    const char* hint;
    QColor colour;
    const char* letter;
  } const buttons[kPageCount] = {
      {"Alarms", "Show warning and error messages", QColor(200, 0, 60), "!"},
      {"All", "Show all messages", QColor(70, 90, 120), "*"},
      {"Errors", "Show error messages", Colour(kRed), "E"},
      {"Warnings", "Show warning messages", Colour(kPurple), "W"},
      {"Hints", "Show hint messages", Colour(kBlue), "H"},
      {"Status", "Dispatching Status & Messages history", QColor(0, 130, 130), "S"},
  };
  for (int page = 0; page < kPageCount; ++page) {
    QAction* action = tool_bar_->addAction(Disc(buttons[page].colour, QString::fromUtf8(buttons[page].letter)),
                                           QString::fromUtf8(buttons[page].label));
    action->setToolTip(QString::fromUtf8(buttons[page].hint));
    action->setCheckable(true);
    action->setData(page);  // the button's Tag
    page_group_->addAction(action);
    page_actions_.push_back(action);
    connect(action, &QAction::triggered, this, [this, page] { ShowPage(page); });
  }
  tool_bar_->addSeparator();
  auto add_tool = [&](const char* label, const char* hint, const QColor& colour, const char* letter, auto slot) {
    QAction* action = tool_bar_->addAction(Disc(colour, QString::fromUtf8(letter)), QString::fromUtf8(label));
    action->setToolTip(QString::fromUtf8(hint));
    connect(action, &QAction::triggered, this, slot);
  };
  add_tool("Silence", "Stop currently playing alarm sound", QColor(90, 90, 90), "\u266A", [this] { StopSound(); });
  add_tool("Shrink", "Shrink", QColor(120, 120, 160), "-", [this] { MenuHideClick(); });
  add_tool("Print", "Print active sheet", QColor(100, 100, 100), "P", [this] { MenuPrintClick(); });
  add_tool("About", "About", QColor(60, 110, 170), "?", [this] { MenuAboutClick(); });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  alarm_label_ = new QLabel(central);
  alarm_label_->setObjectName(QStringLiteral("AlarmLabel"));
  alarm_label_->setTextFormat(Qt::PlainText);  // event texts are never markup
  alarm_label_->setAlignment(Qt::AlignCenter);
  alarm_label_->setWordWrap(true);
  alarm_label_->setAutoFillBackground(true);
  alarm_label_->setMinimumHeight(90);
  alarm_label_->setFrameShape(QFrame::Panel);
  alarm_label_->setFrameShadow(QFrame::Sunken);
  alarm_label_->setToolTip(QStringLiteral("Double click to shrink"));
  // The filter catches double clicks on the panel to toggle the reduced window.
  alarm_label_->installEventFilter(this);
  layout->addWidget(alarm_label_);

  pages_ = new QStackedWidget(central);
  // Each sheet's index in sheets_ and in the stack is its TSheet value, so the cast and the page
  // numbers agree.
  for (int index = 0; index < kSheetCount; ++index) {
    auto* sheet = new QTableWidget(pages_);
    const TSheet kind = static_cast<TSheet>(index);
    sheet->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sheet->setSelectionBehavior(QAbstractItemView::SelectRows);
    sheet->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sheet->setWordWrap(false);
    sheet->setAlternatingRowColors(false);
    sheet->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows keep one height: inserting a row must not re-lay out the others.
    sheet->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is one line of the sheet font plus 6 pixels; printing uses this default
    // height too.
    sheet->verticalHeader()->setDefaultSectionSize(sheet->fontMetrics().height() + 6);
    sheet->horizontalHeader()->setHighlightSections(false);
    sheet->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sheet->verticalHeader(), &QHeaderView::sectionClicked, this,
            [this, kind](int row) { SheetRowHeadingClicked(kind, row); });
    connect(sheet, &QWidget::customContextMenuRequested, this, [this, kind] { SheetContextMenu(kind); });
    if (kind == TSheet::kHints) {
      // On the hints sheet a single click also asks for the menu; the menu only opens when
      // BuildMenu finds an alarm in the selection.
      connect(sheet, &QTableWidget::cellClicked, this, [this, kind] { SheetContextMenu(kind); });
    }
    sheets_[index] = sheet;
    pages_->addWidget(sheet);
  }
  tree_ = new QTreeWidget(pages_);
  tree_->setObjectName(QStringLiteral("TreeListMessages"));
  // Column 0 carries the key as data under an empty header; columns 1 to 4 hold the type image,
  // the time, the status and the text.
  tree_->setColumnCount(5);
  tree_->setHeaderLabels({QString(), QStringLiteral("Type"), QStringLiteral("Date/Time"), QStringLiteral("Status"),
                          QStringLiteral("Message")});
  const int widths[] = {20, 32, 150, 150, 512};
  for (int column = 0; column < 5; ++column) tree_->setColumnWidth(column, widths[column]);
  tree_->setSortingEnabled(false);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tree_->setRootIsDecorated(true);
  tree_->setUniformRowHeights(true);
  tree_->header()->setSectionsMovable(false);
  tree_->header()->setStretchLastSection(true);
  // A selected node loses its highlight while the tree has no focus.
  tree_->setStyleSheet(QStringLiteral("QTreeView::item:selected:!active { background: transparent; color: black; }"));
  pages_->addWidget(tree_);
  layout->addWidget(pages_, 1);
  setCentralWidget(central);

  action_menu_ = new QMenu(this);
  // The menu shows Action, Solved, Reject, Abandon in that order.
  for (int code : {kReplyAction, kReplySolved, kReplyReject, kReplyAbandon}) {
    // menu_actions_ is indexed by code minus one, so index 4 is free for Cancel; OpenActionMenu
    // shows and hides by the same index.
    menu_actions_[code - 1] = action_menu_->addAction(Text(MenuCaption(code)));
    connect(menu_actions_[code - 1], &QAction::triggered, this, [this, code] { SendReplies(code); });
  }
  action_menu_->addSeparator();
  // Cancel has no handler: choosing it only closes the menu.
  menu_actions_[4] = action_menu_->addAction(QStringLiteral("&Cancel"));
}

void TDisplayWindow::PrepareSheets() {
  QStringList headers;
  for (const char* header : kColumnHeaders) headers << QString::fromUtf8(header);
  for (QTableWidget* sheet : sheets_) {
    // clear() also drops the header items, so the labels are set again after it.
    sheet->clear();
    sheet->setColumnCount(kColumnCount);
    sheet->setRowCount(0);
    sheet->setHorizontalHeaderLabels(headers);
    sheet->setColumnHidden(0, true);  // the row's key
    // The event text column gets a fixed width of 60 average characters; FitColumns never resizes
    // it, so long texts are clipped rather than widening the sheet.
    sheet->setColumnWidth(kEventTextColumn, sheet->fontMetrics().averageCharWidth() * kEventTextCharacters);
  }
}

void TDisplayWindow::ShowPage(int page) {
  // Out-of-range pages are ignored.
  if (page < 0 || page >= kPageCount) return;
  pages_->setCurrentIndex(page);
  // Checking the button keeps the tool bar in step when a page is shown from code, as BringToFront
  // does.
  page_actions_[page]->setChecked(true);
  UpdateCaption();
  if (page < kSheetCount) {
    fit_columns_ = true;
    FitColumns();
  }
}

// Before the controls exist, as in a second copy, the page reads as 0.
int TDisplayWindow::Page() const { return pages_ != nullptr ? pages_->currentIndex() : 0; }

void TDisplayWindow::UpdateCaption() {
  QString caption = QString::fromUtf8(kApplicationTitle);
  // The tree page shows the plain title.
  if (Page() < kSheetCount) caption += QString::fromUtf8(kSheetTitleSuffixes[Page()]);
  setWindowTitle(caption);
}

// ---------------------------------------------------------------------------
// Window settings

void TDisplayWindow::ReadWindowSettings() {
  // Window settings come from the supplied user hive, or else from the default registry.
  registry_ = options_.user_hive ? std::make_unique<gui::TTelvarRegistry>(*options_.user_hive)
                                 : std::make_unique<gui::TTelvarRegistry>();
  auto stored = [&](const char* name) -> std::optional<long long> {
    // LLONG_MIN marks an absent value, so it can never be read as a stored one.
    const long long value = registry_->ReadInteger(name, LLONG_MIN);
    return value == LLONG_MIN ? std::nullopt : std::optional<long long>(value);
  };
  disable_close_ = registry_->ReadBool("DisableClose", false);
  // Without a primary screen, a 1280 by 1024 screen is assumed.
  const QRect screen = QGuiApplication::primaryScreen() != nullptr ? QGuiApplication::primaryScreen()->geometry()
                                                                  : QRect(0, 0, 1280, 1024);
  geometry_ = ResolveGeometry({stored("FormLeft"), stored("FormTop"), stored("FormWidth"), stored("FormHeight"),
                               stored("FormLeftReduced"), stored("FormTopReduced")},
                              screen.width(), screen.height());
  // The window always starts enlarged, whatever FormReduced says.
  reduced_ = false;
  // The minimum width matches the one ResolveGeometry enforces, and 320 is the smallest stored
  // height it keeps.
  setMinimumSize(kMinimumWidth, 320);
  setGeometry(geometry_.left, geometry_.top, geometry_.width, geometry_.height);
}

void TDisplayWindow::WriteWindowSettings() {
  // Nothing is saved when the settings cannot be written.
  if (registry_ == nullptr || !registry_->Writable()) return;
  const QRect place = geometry();
  // Only the current mode's geometry is taken from the window; the other mode keeps the place
  // saved at the last switch.
  if (reduced_) {
    geometry_.left_reduced = place.left(), geometry_.top_reduced = place.top();
  } else {
    geometry_.left = place.left(), geometry_.top = place.top();
    geometry_.width = place.width(), geometry_.height = place.height();
  }
  registry_->WriteBool("DisableClose", disable_close_);
  registry_->WriteInteger("FormLeft", geometry_.left);
  registry_->WriteInteger("FormTop", geometry_.top);
  registry_->WriteInteger("FormWidth", geometry_.width);
  registry_->WriteInteger("FormHeight", geometry_.height);
  registry_->WriteBool("FormReduced", reduced_);
  registry_->WriteInteger("FormLeftReduced", geometry_.left_reduced);
  registry_->WriteInteger("FormTopReduced", geometry_.top_reduced);
}

// Toggles between the full window and the 300 by 150 panel, saving the place of the mode being
// left first so that switching back restores it.
void TDisplayWindow::MenuHideClick() {
  const QRect place = geometry();
  if (!reduced_) {
    geometry_.left = place.left(), geometry_.top = place.top();
    geometry_.width = place.width(), geometry_.height = place.height();
    // The reduced window is the alarm panel alone.
    tool_bar_->hide();
    pages_->hide();
    setMinimumSize(kReducedWidth, kReducedHeight);
    setGeometry(geometry_.left_reduced, geometry_.top_reduced, kReducedWidth, kReducedHeight);
    alarm_label_->setToolTip(QStringLiteral("Double click to enlarge"));
    reduced_ = true;
  } else {
    geometry_.left_reduced = place.left(), geometry_.top_reduced = place.top();
    tool_bar_->show();
    pages_->show();
    setMinimumSize(kMinimumWidth, 320);
    setGeometry(geometry_.left, geometry_.top, geometry_.width, geometry_.height);
    alarm_label_->setToolTip(QStringLiteral("Double click to shrink"));
    reduced_ = false;
  }
  // The panel's font depends on the window width, so it is recomputed for the new size; at 300
  // pixels, for example, text of up to 8 characters gets 40 points.
  AlarmPanelStep();
}

bool TDisplayWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == alarm_label_ && event->type() == QEvent::MouseButtonDblClick) {
    MenuHideClick();
    // The double click is consumed, so the label does nothing else with it.
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TDisplayWindow::closeEvent(QCloseEvent* event) {
  // Session end and a second copy close at once; otherwise DisableClose blocks every close, and if
  // it is off the user is asked, with only Yes closing.
  if (close_without_asking_) return event->accept();
  if (disable_close_) return event->ignore();
  QString question = QStringLiteral("Do you really want to close the Telvar Display?");
  if (engine_connected_) question += QStringLiteral("\n\nNote: The Telvar Service keeps running in the background.");
  if (gui::AskYesNoCancel(this, question) == QMessageBox::Yes) {
    event->accept();
  } else {
    event->ignore();
  }
}

// ---------------------------------------------------------------------------
// The polling cycle

void TDisplayWindow::WorkTimerTimer() {
  // The trim decision starts with the idle limit of 1000 entries; answers that take in records or
  // clear the list replace it with the 1200 limit. Example: with 1100 entries an idle tick removes
  // one entry, but a tick that takes in a record removes none.
  bool trim = list_.size() > kTrimLimit;
  work_timer_->stop();
  int interval = kPollInterval;
  try {
    const auto now = std::chrono::steady_clock::now();
    // Housekeeping runs at most once a second, and after a pause not before one second past
    // housekeeping_time_.
    if (now - housekeeping_time_ >= kHousekeepingEvery) {
      Housekeeping();
      housekeeping_time_ = std::chrono::steady_clock::now();
    }

    TTelvarMessage request;
    request.pipepid = platform::CurrentProcessId();
    request.pipeaction = kPipeFetch;
    const PipeExchangeResult result = ExchangeWithEngine(socket_path_, request);
    switch (result.status) {
      case PipeExchangeStatus::kNotServed:
        // The not-running entry is added only once, and only that first addition brings the window
        // forward; the tick returns before trimming.
        engine_connected_ = false;
        PaceRepaints(false);
        if (list_.AddNotRunning(DateTimeFromTimePoint(std::chrono::system_clock::now()), *this)) BringToFront();
        work_timer_->start(interval);
        return;
      // When the engine is busy nothing changes, and the next poll waits the normal interval.
      case PipeExchangeStatus::kBusy:
        PaceRepaints(false);
        work_timer_->start(interval);
        return;
      case PipeExchangeStatus::kNoAnswer:
      case PipeExchangeStatus::kUnreadable:
        break;  // this tick ends quietly; the next one polls again
      case PipeExchangeStatus::kAnswered:
        engine_connected_ = true;
        if (result.answer.pipeaction == kPipeFetchRecord) {
          // A record was delivered, so the next poll follows after 1 ms to drain the queue.
          interval = kDrainInterval;
          TakeInAnswer(result.answer, &trim);
          PaceRepaints(true);
        } else if (result.answer.pipeaction == kPipeQueueCreated) {
          interval = kDrainInterval;
          // The engine created a new queue: the list and views are emptied, and the panel stays
          // blank in the button colour until the next housekeeping, which waits the four-second
          // pause.
          list_.Clear(*this);
          // After clearing, this compares 0 with the limit, so it never trims.
          trim = list_.size() > kTrimLimitWhileReceiving;
          alarm_label_->clear();
          QPalette palette = alarm_label_->palette();
          palette.setColor(QPalette::Window, palette.color(QPalette::Button));
          alarm_label_->setPalette(palette);
          housekeeping_time_ = std::chrono::steady_clock::now() + kHousekeepingPause;
        }
        break;
    }
    // Any tick that took in no record ends the pacing and turns updates on again.
    if (interval != kDrainInterval) PaceRepaints(false);
    if (trim) list_.TrimOne(*this);
  } catch (const std::exception&) {
    // A tick that fails leaves the list as it is; the next tick goes on.
    PaceRepaints(false);
  }
  work_timer_->start(interval);
}

// Example: the first 19 records in a row repaint as usual. The 20th turns updates off, and after
// that the pages are repainted once each time 250 ms have passed since the last repaint. A tick
// without a record turns updates back on.
void TDisplayWindow::PaceRepaints(bool draining) {
  // While a long queue drains (one record a millisecond), the pages are
  // repainted four times a second instead of after every record: each
  // repaint of a sheet lays out every visible cell again.
  const auto now = std::chrono::steady_clock::now();
  if (!draining) {
    drain_streak_ = 0;
    if (!pages_->updatesEnabled()) pages_->setUpdatesEnabled(true);
    return;
  }
  // The streak counts every draining call and only resets on a non-draining one.
  if (++drain_streak_ < kDrainStreakBeforePacing) return;
  if (pages_->updatesEnabled()) {
    pages_->setUpdatesEnabled(false);
    last_repaint_ = now;
  } else if (now - last_repaint_ >= kRepaintEvery) {
    pages_->setUpdatesEnabled(true);
    pages_->repaint();
    pages_->setUpdatesEnabled(false);
    last_repaint_ = now;
  }
}

void TDisplayWindow::TakeInAnswer(const TTelvarMessage& answer, bool* trim) {
  // The receiving limit of 1200 applies after every record.
  const bool changed = list_.TakeIn(answer, *this);
  *trim = list_.size() > kTrimLimitWhileReceiving;
  // The window comes forward only for changes that are not hints, and only when auto popup is
  // configured.
  if (changed && auto_popup_configured_) BringToFront();
}

// The steps run in this order: columns, sound, panel. An exception is swallowed here so the
// polling tick goes on.
void TDisplayWindow::Housekeeping() {
  // An error in one step skips the rest of this pass.
  try {
    if (fit_columns_) FitColumns();
    SoundStep();
    AlarmPanelStep();
  } catch (const std::exception&) {
  }
}

void TDisplayWindow::SoundStep() {
  // A sound only starts while the player is idle, so play counts advance once per sound started,
  // not once per housekeeping pass.
  if (options_.player->IsPlaying()) return;
  const TSound sound = list_.SoundStep(sounds_.counts);
  const std::string* file = nullptr;
  switch (sound) {
    case TSound::kError: file = &sounds_.error_file; break;
    case TSound::kWarning: file = &sounds_.warning_file; break;
    case TSound::kHint: file = &sounds_.hint_file; break;
    // kNone returns before Play, so file is always set when Play is reached.
    case TSound::kNone: return;
  }
  options_.player->Play(*file);
}

void TDisplayWindow::StopSound() {
  // Only entries present now are marked, and the current sound stops; alarms taken in later still
  // sound.
  list_.Silence();
  options_.player->Stop();
}

void TDisplayWindow::AlarmPanelStep() {
  const TPanel panel = list_.Panel();
  QPalette palette = alarm_label_->palette();
  palette.setColor(QPalette::Window, Colour(panel.background));
  palette.setColor(QPalette::WindowText, Colour(panel.text_colour));
  alarm_label_->setPalette(palette);
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setBold(true);
  // The size uses the character count, not bytes, and the window's current width.
  font.setPointSize(PanelFontPoints(width(), CharacterCount(panel.text)));
  alarm_label_->setFont(font);
  alarm_label_->setText(Text(panel.text));
}

void TDisplayWindow::BringToFront() {
  // A minimized window is restored first, since raising alone would leave it minimized.
  if (isMinimized()) showNormal();
  // An active window is in front already; activating it again costs a
  // restyle of the whole window per message while a queue drains.
  if (!isActiveWindow()) {
    raise();
    activateWindow();
  }
  // Already on page 0, the columns are fitted by the next housekeeping: fitting
  // on every new alarm would cost a pass over all rows per message.
  if (Page() != 0) ShowPage(0);
}

// ---------------------------------------------------------------------------
// Sheets and tree

void TDisplayWindow::FillRow(QTableWidget* sheet, int row, TSheet kind, const TTelvarMessage& message) {
  // Each call makes new items for all nine cells; setItem deletes any item the cell held, so
  // refreshing a row needs no removal first. Column 0 holds the sequence number as text, which
  // FindRow and the menu read back.
  const TRowStyle style = RowStyle(message);
  const std::vector<std::string> cells = RowCells(kind, message);
  QFont font = sheet->font();
  font.setBold(style.bold);
  font.setItalic(style.italic);
  font.setStrikeOut(style.strike_out);
  // A row without a fill is white.
  const QBrush background(style.fill ? Colour(*style.fill) : QColor(Qt::white));
  const QBrush foreground(Colour(style.text));
  for (int column = 0; column < kColumnCount; ++column) {
    auto* item = new QTableWidgetItem(Text(cells[column]));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setFont(font);
    item->setBackground(background);
    item->setForeground(foreground);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (column == 0) item->setData(Qt::UserRole, message.sequencenumber);
    sheet->setItem(row, column, item);
  }
}

// Matches the text of the hidden key column; unreadable keys read as -1, so they match no sequence
// number of 0 or above. RemoveMessage searches from the bottom, since InsertMessage puts new rows
// on top and trimming removes the oldest.
int TDisplayWindow::FindRow(QTableWidget* sheet, int sequence_number, bool from_bottom) const {
  const int rows = sheet->rowCount();
  for (int i = 0; i < rows; ++i) {
    const int row = from_bottom ? rows - 1 - i : i;
    const QTableWidgetItem* key = sheet->item(row, 0);
    bool ok = false;
    const int number = key != nullptr ? key->text().toInt(&ok) : -1;
    if ((ok ? number : -1) == sequence_number) return row;
  }
  return -1;
}

// nodes_ maps sequence numbers to top-level nodes only; child nodes are not in it.
QTreeWidgetItem* TDisplayWindow::FindNode(int sequence_number) const {
  auto it = nodes_.find(sequence_number);
  return it == nodes_.end() ? nullptr : it->second;
}

namespace {

// Writes every column and clears the status icon and text when the value has no item, so a reused
// node keeps nothing of its earlier state.
void SetNode(QTreeWidgetItem* node, const TTreeNode& values) {
  node->setData(0, Qt::UserRole, values.key);
  node->setIcon(1, TypeImage(values.type_image));
  node->setText(2, Text(FormatShortDateTime(values.time)));
  node->setData(3, Qt::UserRole, values.status_value);
  if (std::optional<TStatusItem> item = TreeStatusItem(values.status_value)) {
    node->setIcon(3, StatusImage(values.status_value));
    node->setText(3, Text(item->text));
  } else {
    node->setIcon(3, QIcon());
    node->setText(3, QString());
  }
  node->setText(4, Text(values.text));
}

}  // namespace

void TDisplayWindow::InsertMessage(const TTelvarMessage& message) {
  for (TSheet kind : SheetsOf(message)) {
    if (HiddenOnSheet(kind, message)) continue;  // the warning-and-error sheet shows open alarms only
    QTableWidget* sheet = Sheet(kind);
    // New rows go on top, so each sheet reads newest first.
    sheet->insertRow(0);
    FillRow(sheet, 0, kind, message);
  }
  fit_columns_ = true;
  // Read before inserting: the new node becomes current only when the tree is scrolled to its top,
  // so a user reading further down is not moved.
  const bool at_top = tree_->verticalScrollBar()->value() == 0;
  QTreeWidgetItem* node = FindNode(message.sequencenumber);
  // A node that already exists is reused and rewritten rather than duplicated.
  if (node == nullptr) {
    node = new QTreeWidgetItem();
    tree_->insertTopLevelItem(0, node);
    nodes_.emplace(message.sequencenumber, node);
    if (at_top) tree_->setCurrentItem(node);
  }
  SetNode(node, MessageNode(message));
}

// Rows are only refreshed or removed here, never added, so a message without a row on a sheet
// keeps none there. The tree node is rewritten in place and keeps its children.
void TDisplayWindow::UpdateMessage(const TTelvarMessage& message) {
  for (TSheet kind : SheetsOf(message)) {
    QTableWidget* sheet = Sheet(kind);
    const int row = FindRow(sheet, message.sequencenumber, false);
    if (row < 0) continue;
    if (HiddenOnSheet(kind, message)) {
      sheet->removeRow(row);
    } else {
      FillRow(sheet, row, kind, message);
    }
  }
  fit_columns_ = true;
  if (QTreeWidgetItem* node = FindNode(message.sequencenumber)) SetNode(node, MessageNode(message));
}

void TDisplayWindow::AddChild(int sequence_number, const TTreeNode& child) {
  QTreeWidgetItem* node = FindNode(sequence_number);
  // A child for a message without a node is dropped.
  if (node == nullptr) return;
  // Children are appended under the node, so they read oldest first.
  auto* item = new QTreeWidgetItem(node);
  SetNode(item, child);
}

void TDisplayWindow::RemoveMessage(const TTelvarMessage& message) {
  for (QTableWidget* sheet : sheets_) {
    const int row = FindRow(sheet, message.sequencenumber, true);
    if (row >= 0) sheet->removeRow(row);
  }
  // Deleting a tree item takes it and its children out of the tree; the map entry is erased next,
  // so nodes_ keeps no deleted pointer.
  delete FindNode(message.sequencenumber);
  nodes_.erase(message.sequencenumber);
}

void TDisplayWindow::ClearAll() {
  // The map is emptied along with the tree, which deletes every item, so no stale pointer remains.
  nodes_.clear();
  tree_->clear();
  // Only rows go; headers and column widths stay.
  for (QTableWidget* sheet : sheets_) sheet->setRowCount(0);
}

void TDisplayWindow::FitColumns() {
  // The flag clears even when the tree page is shown or the sheet is empty; a later change sets it
  // again.
  fit_columns_ = false;
  if (Page() >= kSheetCount) return;
  QTableWidget* sheet = sheets_[Page()];
  if (sheet->rowCount() == 0) return;
  // Column 0 is hidden and the event text keeps its fixed width, so only the other columns fit
  // their contents, a pass over every row.
  for (int column = 1; column < kColumnCount; ++column) {
    if (column != kEventTextColumn) sheet->resizeColumnToContents(column);
  }
}

// ---------------------------------------------------------------------------
// Selection and the action menu

void TDisplayWindow::SheetRowHeadingClicked(TSheet kind, int row) {
  QTableWidget* sheet = Sheet(kind);
  const QTableWidgetItem* key = sheet->item(row, 0);
  if (key == nullptr) return;
  bool ok = false;
  const int number = key->text().toInt(&ok);
  // An unreadable key becomes 0.
  OpenActionMenu({ok ? number : 0}, QCursor::pos());
}

void TDisplayWindow::SheetContextMenu(TSheet kind) {
  QTableWidget* sheet = Sheet(kind);
  std::vector<int> rows;
  // Selected ranges may overlap or come out of order, so the rows are sorted and duplicates
  // dropped, giving a selection from top to bottom, newest first.
  for (const QTableWidgetSelectionRange& range : sheet->selectedRanges()) {
    for (int row = range.topRow(); row <= range.bottomRow(); ++row) rows.push_back(row);
  }
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::vector<int> selection;
  for (int row : rows) {
    const QTableWidgetItem* key = sheet->item(row, 0);
    bool ok = false;
    const int number = key != nullptr ? key->text().toInt(&ok) : 0;
    selection.push_back(ok ? number : 0);
  }
  OpenActionMenu(std::move(selection), QCursor::pos());
}

bool TDisplayWindow::OpenActionMenu(std::vector<int> selection, QPoint position) {
  // BuildMenu removes solved and cancelled alarms from the selection; the filtered list is kept
  // for SendReplies even when the menu does not open.
  const TMenuMarks marks = list_.BuildMenu(selection);
  selection_ = std::move(selection);
  // Abandon and Cancel are never hidden, so they show whenever the menu opens.
  menu_actions_[kReplyAction - 1]->setVisible(marks.ShowsAction());
  menu_actions_[kReplySolved - 1]->setVisible(marks.ShowsSolveAndReject());
  menu_actions_[kReplyReject - 1]->setVisible(marks.ShowsSolveAndReject());
  if (!marks.Opens()) return false;
  // popup returns at once; the chosen action runs later through its triggered handler.
  action_menu_->popup(position + QPoint(1, 1));
  return true;
}

void TDisplayWindow::SendReplies(int code) {
  // A copy is taken because the confirmation box runs an event loop, during which a new menu could
  // replace selection_.
  const std::vector<int> selection = selection_;
  const std::string question = ConfirmationText(code, selection.size());
  if (!question.empty() && !gui::AskYesNo(this, Text(question), gui::BoxIcon::kWarning)) return;
  // Only entries whose kind allows the code get a reply; an entry is marked only after the send
  // reports TELVAR_OK, so a failed send leaves it unchanged.
  for (int number : list_.RepliesToSend(selection, code)) {
    if (options_.send_reply(number, code) == TELVAR_OK) {
      list_.ReplySent(number, code, *this);
      fit_columns_ = true;
    }
  }
}

// ---------------------------------------------------------------------------
// Printing and the about box

void TDisplayWindow::MenuPrintClick() {
  // Only sheets print; the tree page shows a message instead.
  if (Page() >= kSheetCount) {
    gui::ShowInformation(this, QStringLiteral("Sorry! This page can not be printed!"));
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer, this);
  // Printing starts only when the dialog is accepted.
  if (dialog.exec() == QDialog::Accepted) PrintPage(printer);
}

bool TDisplayWindow::PrintPage(QPrinter& printer) {
  if (Page() >= kSheetCount) return false;
  return PrintSheet(*sheets_[Page()], windowTitle(), printer);
}

void TDisplayWindow::MenuAboutClick() {
  // Not modal: it closes itself after five minutes, so a display left with
  // the box open goes on showing alarms.
  auto* box = new QMessageBox(QMessageBox::Information, QString::fromUtf8(kApplicationTitle),
                              QStringLiteral("Telvar\n\nAlarm management & dispatching system\n\n") +
                                  gui::VersionText(),
                              QMessageBox::Ok, this);
  box->setTextFormat(Qt::PlainText);
  // The box is deleted on close, whether Ok or the timer closes it.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("AboutBox"));
  // The box is the timer's context, so the delayed close is dropped if the box is deleted earlier.
  QTimer::singleShot(kAboutBoxLifetime, box, &QWidget::close);
  box->show();
}

// Prints the visible columns after the hidden key column, scaled to the page width and split into
// pages by the default row height. Example: a page 4800 pixels wide with columns totalling 1600
// pixels scales by 3; a body 6000 pixels high with 25-pixel rows scaled to 75 fits 80 lines, 79
// rows after the header line, so 130 rows take 2 pages.
bool PrintSheet(const QTableWidget& sheet, const QString& title, QPrinter& printer) {
  QPainter painter;
  // Without a usable printer the function returns false and prints nothing.
  if (!painter.begin(&printer)) return false;
  // The painter's origin is the top left corner of the printable area.
  const QRect printable = printer.pageLayout().paintRectPixels(printer.resolution());
  const QRect page(0, 0, printable.width(), printable.height());
  std::vector<int> columns;
  int total_width = 0;
  for (int column = 1; column < sheet.columnCount(); ++column) {
    if (sheet.isColumnHidden(column)) continue;
    columns.push_back(column);
    total_width += sheet.columnWidth(column);
  }
  QFont title_font = sheet.font();
  title_font.setBold(true);
  title_font.setPointSizeF(title_font.pointSizeF() * 1.3);
  const QFontMetrics title_metrics(title_font, &printer);
  const QFontMetrics footer_metrics(sheet.font(), &printer);
  const int header_height = title_metrics.height() * 2;
  const int footer_height = footer_metrics.height() * 2;
  // One page wide; the scale is limited to four times the sheet's size.
  const double scale = std::min(4.0, static_cast<double>(page.width()) / std::max(total_width, 1));
  const int row_height = std::max(1, static_cast<int>(sheet.verticalHeader()->defaultSectionSize() * scale));
  const int body_height = page.height() - header_height - footer_height;
  const int rows_per_page = std::max(1, body_height / row_height - 1);  // less the column headers
  const int rows = sheet.rowCount();
  // An empty sheet still prints one page with the title and column headers.
  const int pages = std::max(1, (rows + rows_per_page - 1) / rows_per_page);

  for (int number = 1; number <= pages; ++number) {
    if (number > 1) printer.newPage();
    painter.setFont(title_font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(page.left(), 0, page.width(), header_height), Qt::AlignHCenter | Qt::AlignTop, title);
    painter.save();
    // Rows are drawn in sheet pixels: the translation leaves room for the title, and the scale
    // maps sheet pixels to printer pixels.
    painter.translate(0, header_height);
    painter.scale(scale, scale);
    QFont cell_font = sheet.font();
    int y = 0;
    auto draw_row = [&](int row) {
      int x = 0;
      const int height = sheet.verticalHeader()->defaultSectionSize();
      for (int column : columns) {
        const QRect cell(x, y, sheet.columnWidth(column), height);
        QString text;
        // Row -1 draws the column header line, bold on grey.
        if (row < 0) {
          text = sheet.horizontalHeaderItem(column) != nullptr ? sheet.horizontalHeaderItem(column)->text() : QString();
          painter.fillRect(cell, QColor(225, 225, 225));
          QFont bold = cell_font;
          bold.setBold(true);
          painter.setFont(bold);
          painter.setPen(Qt::black);
        } else if (const QTableWidgetItem* item = sheet.item(row, column)) {
          text = item->text();
          painter.fillRect(cell, item->background());
          painter.setFont(item->font());
          painter.setPen(item->foreground().color());
        }
        painter.drawText(cell.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.setPen(QColor(190, 190, 190));
        painter.drawRect(cell);
        x += sheet.columnWidth(column);
      }
      y += height;
    };
    draw_row(-1);
    const int first = (number - 1) * rows_per_page;
    for (int row = first; row < std::min(rows, first + rows_per_page); ++row) draw_row(row);
    // Restoring first keeps the footer unscaled and measured from the top of the page.
    painter.restore();
    painter.setFont(sheet.font());
    painter.setPen(Qt::black);
    painter.drawText(QRect(page.left(), page.height() - footer_height, page.width(), footer_height),
                     Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("Page %1 of %2").arg(number).arg(pages));
  }
  // True only when the painter ends without error.
  return painter.end();
}

}  // namespace telvar::display

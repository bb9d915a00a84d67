/*
 * Builds the main window's fixed-size tabbed form from the session::layout tables and acts as the
 * view its controller_ drives. The controller reads and writes boxes, settings and history through
 * these methods, and each button and signal is forwarded back to it. Building is staged. The
 * constructor makes the tab bar and the home page only. The first paint, or one second after
 * showing, queues complete_creation, which builds the other pages, then decodes the picture and
 * makes the two browser panes. While a run goes on, set_running holds an InputGate that refuses
 * input except for the main button, the batch window, Esc and closing.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVariant>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTabBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <limits>
#include <utility>

#include "session/illustration.h"
#include "session/layout.h"
#include "session/placement.h"
#include "ui/batch_progress_window.h"
#include "ui/comparison_window.h"
#include "ui/box_text.h"
#include "ui/browser_pane.h"
#include "ui/digit_filter.h"
#include "ui/input_gate.h"
#include "ui/jpeg_decode.h"
#include "ui/picture_box.h"
#include "ui/pitched_label.h"
#include "ui/site.h"
#include "ui/tab_control.h"

namespace kestrin {
namespace {

namespace layout = session::layout;

// Converts by the view's size, so the text need not be NUL-terminated.
QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QColor colour(layout::Colour c) { return QColor(c.red, c.green, c.blue); }

// A font of the default face at `pixels` character height.
QFont sized_font(int pixels, bool bold) {
  // Starts from the application font so the face matches the rest of the interface; only the size
  // and the weight change.
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Text colour on background for an edit box. The selection disappears when the box loses
// the focus: unfocused, it is drawn in the box's own colours.
void paint_box(QWidget* box, const QColor& text, const QColor& background) {
  QPalette palette = box->palette();
  // All three groups get the same colours, so a disabled or unfocused box keeps its text and
  // background.
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::Base, background);
  }
  palette.setColor(QPalette::Inactive, QPalette::Highlight, background);
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
  box->setPalette(palette);
}

// `widget` named and placed as `control` of the layout table.
template <typename Widget>
Widget* place(Widget* widget, const layout::Control& control) {
  widget->setObjectName(from_utf8(control.name));
  const layout::Rect& where = control.place;
  // Absolute pixel geometry from the table, matching the fixed client size the constructor sets.
  widget->setGeometry(where.left, where.top, where.width, where.height);
  return widget;
}

// A multi-line edit box: Enter starts a new line, long lines wrap at the right edge, the
// text scrolls vertically; the vertical scroll bar is there when asked for.
QPlainTextEdit* multi_line_box(QWidget* page, const layout::Control& control, bool scroll_bar) {
  auto* box = place(new QPlainTextEdit(page), control);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Breaks at word boundaries where it can and anywhere otherwise, so an unbroken run of Chinese
  // or a long URL still wraps.
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  // With the bar always on, the text width does not change when the text starts to overflow.
  box->setVerticalScrollBarPolicy(scroll_bar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  paint_box(box, Qt::black, Qt::white);
  return box;
}

// A label with the caption of `control`, or `text` when one is given.
QLabel* label(QWidget* page, const layout::Control& control, const QString& text = {}) {
  // An empty `text` means none was given, so a caption cannot be replaced with empty text.
  auto* shown = place(new QLabel(text.isEmpty() ? from_utf8(control.caption) : text, page), control);
  shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  shown->setWordWrap(true);
  return shown;
}

QPushButton* button(QWidget* page, const layout::Control& control) {
  auto* pressed = place(new QPushButton(from_utf8(control.caption), page), control);
  // The button never becomes the auto-default button when it takes the focus.
  pressed->setAutoDefault(false);
  return pressed;
}

QWidget* browser_pane(QWidget* page, const layout::Control& control, const QString& url) {
  auto* pane = place(create_browser_pane(page, url), control);
  pane->show();  // shown with its page
  return pane;
}

}  // namespace

MainWindow::MainWindow(AppState& state, Config config, Rewriter rewriter, QWidget* parent,
                       session::SettingsStore* settings, std::string history_path)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      site_host_(QString::fromLatin1(config.endpoints.site_host.str())),
      controller_(*this, state, std::move(config), std::move(rewriter), session::window_batch_options(), settings,
                  std::move(history_path)) {
  // The flags give a title, a system menu, and minimise and close buttons but no maximise, in
  // keeping with the fixed size below.
  setWindowTitle(main_window_title(site_host_));
  // The installed theme's icon where there is one, else the same artwork built in.
  setWindowIcon(QIcon::fromTheme(QStringLiteral("kestrinseo"), QIcon(QStringLiteral(":/icons/kestrinseo.svg"))));
  setFont(sized_font(layout::kDefaultFontPixels, false));
  setFixedSize(layout::kClientWidth, layout::kClientHeight);

  tabs_ = place(new TabControl(this), layout::kTabs);
  tabs_->tab_bar()->setFont(sized_font(layout::kTabFontPixels, true));
  // Every caption is on the tab bar at once; the controls of the pages after 软件首页 (which
  // nobody sees before choosing them) are made right after the first paint.
  for (const std::string_view caption : layout::kPageCaptions) pages_.push_back(tabs_->add_page(from_utf8(caption)));
  // build_pages takes pages_[1] to pages_[5] by position as the rewrite, usage, links, settings
  // and history pages, so the order of the captions must match that.
  for (const std::string_view caption : layout::kExtraPageCaptions) pages_.push_back(tabs_->add_page(from_utf8(caption)));
  build_home_page(pages_[0]);
  tabs_->set_current_index(0);
  center_on_screen();
}

void MainWindow::build_pages() {
  // Runs once; complete_creation is reached both from the first paint and from the one-second
  // timer.
  if (pages_built_) return;
  pages_built_ = true;
  // Controls made on a page that is shown would stay hidden: the page shown (chosen before
  // now) is hidden while they are made, and shown again with them.
  QWidget* shown = nullptr;
  // If the user chose a tab before this ran, that page is the visible one and is remembered here.
  for (QWidget* page : pages_) {
    if (page->isVisible()) shown = page;
  }
  if (shown != nullptr) shown->hide();
  build_rewrite_page(pages_[1]);
  build_usage_page(pages_[2]);
  build_links_page(pages_[3]);
  build_settings_page(pages_[4]);
  build_history_page(pages_[5]);
  if (shown != nullptr) shown->show();
  // Connected only now, so choosing the history tab before its page exists does not ask the
  // controller to fill a list that has not been made.
  connect(tabs_, &TabControl::current_changed, this, [this](int index) {
    if (index == static_cast<int>(layout::Page::history)) controller_.refresh_history();
  });
  // Called only after all five pages are built, so whatever the controller does in response finds
  // every control in place.
  controller_.window_built();
  // A history tab chosen before the signal above was connected is caught here.
  if (tabs_->current_index() == static_cast<int>(layout::Page::history)) controller_.refresh_history();
}

MainWindow::~MainWindow() {
  // A run still going on is stopped and ends (within a second) before the window does; its
  // result, posted to a window that is going, is dropped with it. The batch's workers are
  // stopped too, so no report of a job reaches the window afterwards.
  (void)controller_.shut_down();
}

void MainWindow::build_home_page(QWidget* page) {
  home_page_ = page;  // 超文本浏览框1 comes after the first paint
}

void MainWindow::build_rewrite_page(QWidget* page) {
  label(page, layout::kArticleLabel);
  article_box_ = multi_line_box(page, layout::kArticleBox, true);
  label(page, layout::kOutputLabel);
  output_box_ = multi_line_box(page, layout::kOutputBox, true);
  // Its context menu: the box's own entries, then 查看改动.
  output_box_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(output_box_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // createStandardContextMenu hands over a menu the caller owns; the unique_ptr deletes it once
    // exec returns.
    std::unique_ptr<QMenu> menu(output_box_->createStandardContextMenu(at));
    menu->addSeparator();
    QAction* changes = menu->addAction(from_utf8(layout::kViewChangesAction));
    // After the menu has closed: the view (or a message) comes up over the window, not the menu.
    connect(changes, &QAction::triggered, this, [this] { controller_.show_output_changes(); }, Qt::QueuedConnection);
    // `at` is in viewport coordinates, so it is mapped through the viewport to reach screen
    // coordinates.
    menu->exec(output_box_->viewport()->mapToGlobal(at));
  });
  label(page, layout::kPassesLabel);

  // The box starts out holding the layout's caption as its text.
  passes_box_ = place(new QLineEdit(from_utf8(layout::kPassesBox.caption), page), layout::kPassesBox);
  // The length is left unlimited; the digit filter limits which characters may be typed, not how
  // many.
  passes_box_->setMaxLength(std::numeric_limits<int>::max());
  // The filter is parented to the box, so it is destroyed with the box.
  passes_box_->installEventFilter(new DigitKeyFilter(passes_box_));
  paint_box(passes_box_, colour(layout::kBlack), colour(layout::kWhite));

  rewrite_button_ = button(page, layout::kRewriteButton);
  auto* import_button = button(page, layout::kImportButton);
  auto* folder_button = button(page, layout::kFolderButton);
  auto* batch_button = button(page, layout::kBatchButton);
  label(page, layout::kCheckLabel);
  label(page, layout::kSiteLabel);
  auto* site_button = button(page, layout::kSiteButton);

  check_box_ = multi_line_box(page, layout::kCheckBox, true);
  check_box_->setFont(sized_font(layout::kCheckFontPixels, true));
  paint_box(check_box_, colour(layout::kCheckText), colour(layout::kCheckBackground));

  // What the press does is left to the controller, which sets the caption through
  // set_main_button_caption.
  connect(rewrite_button_, &QPushButton::clicked, this, [this] { controller_.press_main_button(); });
  connect(import_button, &QPushButton::clicked, this, &MainWindow::import_batch_files);
  connect(folder_button, &QPushButton::clicked, this, &MainWindow::choose_save_directory);
  connect(batch_button, &QPushButton::clicked, this, &MainWindow::start_batch);
  connect(site_button, &QPushButton::clicked, this, &MainWindow::open_product_site);
}

void MainWindow::build_usage_page(QWidget* page) {
  // The usage text's lines follow each other at a fixed pitch, so that all of them fit the
  // box whatever face the font falls back to for Chinese.
  auto* usage = place(new QTextEdit(page), layout::kUsageBox);
  usage->setAcceptRichText(false);
  usage->setLineWrapMode(QTextEdit::WidgetWidth);
  usage->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  usage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  usage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  usage->setFont(sized_font(layout::kUsageFontPixels, true));
  paint_box(usage, colour(layout::kUsageText), colour(layout::kWhite));
  usage->setPlainText(usage_text(site_host_));
  // Selects the whole document and merges a fixed line height into every block. This comes after
  // setPlainText because setting the text replaces the blocks.
  QTextCursor whole(usage->document());
  whole.select(QTextCursor::Document);
  QTextBlockFormat pitch;
  pitch.setLineHeight(layout::kUsagePitch, QTextBlockFormat::FixedHeight);
  whole.mergeBlockFormat(pitch);

  auto* description =
      place(new PitchedLabel(product_description(), layout::kDescriptionPitch, page), layout::kDescriptionLabel);
  description->setFont(sized_font(layout::kDescriptionFontPixels, false));

  picture_box_ = place(new PictureBox(page), layout::kPicture);  // its picture comes after the first paint
}

void MainWindow::build_links_page(QWidget* page) {
  // The contact_line() text overrides the table's caption for this label.
  label(page, layout::kContactLabel, contact_line())->setFont(sized_font(layout::kContactFontPixels, false));
  links_page_ = page;  // 超文本浏览框2 comes after the first paint
}

void MainWindow::build_settings_page(QWidget* page) {
  label(page, layout::kProxyLabel);
  // Button ids 0, 1 and 2 are also the indices into proxy_modes_. read_settings_form and
  // show_settings_form map them to system, none and manual.
  const layout::Control* modes[] = {&layout::kProxySystem, &layout::kProxyNone, &layout::kProxyManual};
  auto* group = new QButtonGroup(page);
  for (int i = 0; i < 3; ++i) {
    proxy_modes_[i] = place(new QRadioButton(from_utf8(modes[i]->caption), page), *modes[i]);
    group->addButton(proxy_modes_[i], i);
  }
  // At start, system (index 0) is the checked mode.
  proxy_modes_[0]->setChecked(true);
  proxy_address_ = place(new QLineEdit(page), layout::kProxyAddress);
  proxy_address_->setPlaceholderText(QStringLiteral("http://主机:端口"));
  auto* test = button(page, layout::kProxyTest);
  label(page, layout::kProxyHint);
  label(page, layout::kHistoryLabel);
  keep_history_ = place(new QCheckBox(from_utf8(layout::kHistorySwitch.caption), page), layout::kHistorySwitch);
  keep_history_->setChecked(true);
  label(page, layout::kHistoryCapLabel);
  history_cap_ = place(new QLineEdit(page), layout::kHistoryCap);
  history_cap_->installEventFilter(new DigitKeyFilter(history_cap_));
  label(page, layout::kHistoryCapUnit);
  auto* clear = button(page, layout::kHistoryClear);
  label(page, layout::kKeywordsLabel);
  keywords_ = place(new QPlainTextEdit(page), layout::kKeywordsBox);
  // Lines do not wrap, and Tab moves the focus on instead of inserting a tab character.
  keywords_->setLineWrapMode(QPlainTextEdit::NoWrap);
  keywords_->setTabChangesFocus(true);
  label(page, layout::kKeywordsHint)->setWordWrap(true);

  // idToggled fires for the button turned off as well as the one turned on. The address box
  // follows either way, but only the checked button reports a change, so one switch of mode
  // reports once.
  connect(group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    proxy_address_->setEnabled(proxy_modes_[2]->isChecked());
    if (checked) controller_.settings_changed();
  });
  // editingFinished fires on Enter or when the box loses the focus, not on each keystroke.
  connect(proxy_address_, &QLineEdit::editingFinished, this, [this] { controller_.settings_changed(); });
  connect(keep_history_, &QCheckBox::toggled, this, [this] { controller_.settings_changed(); });
  connect(history_cap_, &QLineEdit::editingFinished, this, [this] { controller_.settings_changed(); });
  // Taken as it is typed: a run started right after typing already keeps the new keyword.
  connect(keywords_, &QPlainTextEdit::textChanged, this, [this] { controller_.settings_changed(); });
  connect(test, &QPushButton::clicked, this, [this] { controller_.test_proxy(); });
  connect(clear, &QPushButton::clicked, this, [this] { controller_.clear_history(); });
}

void MainWindow::build_history_page(QWidget* page) {
  history_search_ = place(new QLineEdit(page), layout::kHistorySearch);
  history_search_->setPlaceholderText(QStringLiteral("在输入和输出中查找"));
  auto* search = button(page, layout::kHistorySearchButton);
  // The column count comes from kHistoryColumns; show_history checks its five cells against it at
  // compile time.
  history_list_ = place(new QTableWidget(0, static_cast<int>(layout::kHistoryColumns.size()), page), layout::kHistoryList);
  QStringList headers;
  for (const std::string_view header : layout::kHistoryColumns) headers << from_utf8(header);
  history_list_->setHorizontalHeaderLabels(headers);
  history_list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  history_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  history_list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  history_list_->verticalHeader()->setVisible(false);
  // Fixed widths for the time, preview, passes and outcome columns; the last column, the estimate,
  // stretches to fill the rest.
  history_list_->setColumnWidth(0, 130);
  history_list_->setColumnWidth(1, 380);
  history_list_->setColumnWidth(2, 70);
  history_list_->setColumnWidth(3, 130);
  history_list_->horizontalHeader()->setStretchLastSection(true);
  auto* restore = button(page, layout::kHistoryRestore);
  auto* compare = button(page, layout::kHistoryCompare);
  auto* remove = button(page, layout::kHistoryDelete);
  auto* clear = button(page, layout::kHistoryClearAll);
  history_status_ = label(page, layout::kHistoryStatus);

  connect(search, &QPushButton::clicked, this, [this] { controller_.refresh_history(); });
  connect(history_search_, &QLineEdit::returnPressed, this, [this] { controller_.refresh_history(); });
  connect(restore, &QPushButton::clicked, this, [this] { controller_.restore_history_run(); });
  connect(history_list_, &QTableWidget::cellDoubleClicked, this, [this] { controller_.restore_history_run(); });
  connect(compare, &QPushButton::clicked, this, [this] { controller_.compare_history_run(); });
  connect(remove, &QPushButton::clicked, this, [this] { controller_.delete_history_run(); });
  connect(clear, &QPushButton::clicked, this, [this] { controller_.clear_history(); });
}

void MainWindow::complete_creation() {
  // Called before the guard so that the first caller to get here builds the pages; build_pages has
  // its own once-only guard.
  build_pages();
  if (creation_completed_) return;
  creation_completed_ = true;
  // Decoded here rather than beside the window's building: on two cores a decoding thread
  // still slows the first paint down, and nobody sees the picture before its page is chosen.
  picture_box_->set_picture(decode_jpeg(session::illustration_jpeg()));
  // Returns at once if the panes already exist.
  create_browser_panes();
}

void MainWindow::create_browser_panes() {
  // home_pane_ stands for both panes, since both are made together below.
  if (home_pane_ != nullptr) return;
  home_pane_ = browser_pane(home_page_, layout::kHomePane, product_site_url(site_host_, QStringLiteral("/gg/index.html")));
  links_pane_ = browser_pane(links_page_, layout::kLinksPane, product_site_url(site_host_, QStringLiteral("/gg/you.html")));
  emit browser_panes_created();
}

void MainWindow::center_on_screen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  // Centres the outer size from the layout, not the client size, so that the title bar and borders
  // are counted. For example, a 1920-pixel-wide screen at x 0 with an outer width of 800 gives x =
  // (1920 − 800) / 2 = 560.
  move(area.x() + (area.width() - layout::kOuterWidth) / 2, area.y() + (area.height() - layout::kOuterHeight) / 2);
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // Only the first paint schedules completion. The zero-delay timer lets that paint finish before
  // the slower building starts.
  if (!completion_scheduled_) {
    completion_scheduled_ = true;
    QTimer::singleShot(0, this, &MainWindow::complete_creation);
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window that is shown but never painted (minimised at once) is completed all the same.
  QTimer::singleShot(1000, this, &MainWindow::complete_creation);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // During a run the close waits for the run, which is asked to stop; its end closes.
  if (controller_.request_close()) {
    // Accepted only when the controller agrees; otherwise the event is ignored and the window
    // stays open.
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
}

void MainWindow::start_rewrite() {
  // During a run the main button stops the run, so this starts a rewrite only when none is
  // running.
  if (!controller_.rewrite_running()) controller_.press_main_button();
}

void MainWindow::stop_rewrite() { controller_.press_escape(); }

void MainWindow::import_batch_files() { controller_.import_batch_files(); }

void MainWindow::choose_save_directory() { controller_.choose_save_directory(); }

void MainWindow::start_batch() { controller_.start_batch(); }

void MainWindow::open_product_site() { controller_.open_product_site(); }

void MainWindow::set_batch_dialogs(std::unique_ptr<BatchDialogs> dialogs) {
  // A null argument selects the Qt dialogs, so batch_dialogs_ is never null afterwards.
  batch_dialogs_ = dialogs != nullptr ? std::move(dialogs) : std::make_unique<QtBatchDialogs>();
}

// Maps each session::Box to its widget. The free read_box and write_box functions take the widget
// whatever its type.
QWidget* MainWindow::box(session::Box which) const {
  switch (which) {
    case session::Box::article: return article_box_;
    case session::Box::output: return output_box_;
    case session::Box::check: return check_box_;
    case session::Box::passes: return passes_box_;
  }
  // Reached only for a value outside the enum's four cases.
  return nullptr;
}

// Qualified with kestrin:: to reach the free function rather than this member of the same name.
Text MainWindow::read_box(session::Box which) const { return kestrin::read_box(box(which)); }

std::string MainWindow::read_box_utf8(session::Box which) const { return kestrin::read_box_utf8(box(which)); }

void MainWindow::write_box(session::Box which, const Text& text) { kestrin::write_box(box(which), text); }

void MainWindow::set_main_button_caption(std::string_view caption) { rewrite_button_->setText(from_utf8(caption)); }

void MainWindow::set_running(bool running) {
  if (!running) {
    // Destroying the gate removes its filter and restores the cursor.
    gate_.reset();
    return;
  }
  // 按钮1 (now 停止), Esc and the 批量处理进度 window stay usable, and so does closing.
  gate_ = std::make_unique<InputGate>(InputGate::Openings{
      .open = {rewrite_button_, batch_window_},
      .closable = {this},
      .escape_window = this,
      .on_escape = [this] { controller_.press_escape(); },
  });
}

BatchProgressWindow* MainWindow::batch_window() {
  // Created on first use and kept. Its three signals are connected only here, so they are
  // connected once.
  if (batch_window_ == nullptr) {
    batch_window_ = new BatchProgressWindow(this);
    connect(batch_window_, &BatchProgressWindow::stop_requested, this, [this] { controller_.stop_batch(); });
    connect(batch_window_, &BatchProgressWindow::retry_requested, this, [this] { controller_.retry_failed_jobs(); });
    connect(batch_window_, &BatchProgressWindow::open_folder_requested, this,
            [this] { controller_.open_save_folder(); });
  }
  return batch_window_;
}

void MainWindow::show_batch(const session::BatchProgress& batch) {
  BatchProgressWindow* shown = batch_window();
  shown->show_progress(batch);
  // Placed only when not yet visible, so a window the user has moved stays where it was put.
  if (!shown->isVisible()) {
    // Beside the main window where the screen has room, over its left half where not; never
    // where a window manager would put a new window (possibly over the results).
    const QRect main = frameGeometry();
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    // The frame is the decoration around the window, frameGeometry less geometry.
    // batch_window_place works on outer sizes, so the frame is added before the call and taken off
    // the width afterwards.
    const QSize frame = shown->frameGeometry().size() - shown->geometry().size();
    const layout::Rect place = session::batch_window_place(
        {main.x(), main.y(), main.width(), main.height()}, shown->width() + frame.width(),
        shown->height() + frame.height(), {area.x(), area.y(), area.width(), area.height()});
    // Only the width comes from the result; the height keeps the window's own.
    shown->resize(place.width - frame.width(), shown->height());
    shown->move(place.left, place.top);
  }
  shown->show();
  shown->raise();
}

void MainWindow::show_batch_row(const session::BatchProgress& batch, std::size_t row) {
  // A row reported before the window exists is dropped; show_batch creates the window.
  if (batch_window_ != nullptr) batch_window_->show_row(batch, row);
}

void MainWindow::reveal_batch_row(std::size_t row) {
  if (batch_window_ != nullptr) batch_window_->reveal_row(row);
}

session::ChosenFiles MainWindow::choose_files(std::string_view title, const std::filesystem::path& start_folder) {
  auto chosen = batch_dialogs_->open_files(this, from_utf8(title), path_to_qt(start_folder));
  session::ChosenFiles result;
  // A cancelled dialog gives nullopt, which leaves result.files as default-constructed.
  if (chosen.has_value()) result.files = std::move(*chosen);
  return result;
}

session::ChosenFolder MainWindow::choose_folder(std::string_view instruction, const std::filesystem::path& start_folder) {
  auto chosen = batch_dialogs_->choose_folder(this, from_utf8(instruction), path_to_qt(start_folder));
  session::ChosenFolder result;
  if (chosen.has_value()) result.folder = std::move(*chosen);
  return result;
}

void MainWindow::show_message(std::string_view title, std::string_view text) {
  batch_dialogs_->show_message(from_utf8(title), from_utf8(text));
}

bool MainWindow::ask(std::string_view title, std::string_view question) {
  return batch_dialogs_->ask(from_utf8(title), from_utf8(question));
}

std::filesystem::path MainWindow::documents_folder() const {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Falls back to the home directory when the documents location does not exist.
  return path_from_qt(QDir(documents).exists() ? documents : QDir::homePath());
}

void MainWindow::post(std::function<void()> call) {
  // Queued on this window, so the call runs later in the event loop of the window's thread; with
  // `this` as context it is not run if the window is destroyed first.
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

std::string MainWindow::open_folder(const std::filesystem::path& folder) {
  // The native path is decoded to a QString and opened as a file URL. An empty returned string
  // means success, and the message is returned otherwise.
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder.native()))))) {
    return {};
  }
  return "系统没有能打开文件夹的程序";
}

std::string MainWindow::open_url(std::string_view url) {
  if (QDesktopServices::openUrl(QUrl(from_utf8(url)))) return {};
  return "系统没有能打开网页的程序";
}

session::SettingsForm MainWindow::read_settings_form() const {
  session::SettingsForm form;
  // System (index 0) is the fallback when neither of the other two buttons is checked.
  form.proxy_mode = proxy_modes_[1]->isChecked()   ? ProxyMode::none
                    : proxy_modes_[2]->isChecked() ? ProxyMode::manual
                                                   : ProxyMode::system;
  // The address and the cap are trimmed; the keywords are passed as typed.
  form.proxy_address = proxy_address_->text().trimmed().toStdString();
  form.keep_history = keep_history_->isChecked();
  form.history_cap = history_cap_->text().trimmed().toStdString();
  form.keywords = keywords_->toPlainText().toStdString();
  return form;
}

void MainWindow::show_settings_form(const session::SettingsForm& form) {
  // Shown as it is; what the controller writes here is not a change of the user's.
  const QSignalBlocker blocks[] = {QSignalBlocker(proxy_modes_[0]), QSignalBlocker(proxy_modes_[1]),
                                   QSignalBlocker(proxy_modes_[2]), QSignalBlocker(proxy_address_),
                                   QSignalBlocker(keep_history_),   QSignalBlocker(history_cap_),
                                   QSignalBlocker(keywords_)};
  // The inverse of read_settings_form's mapping, so any mode that is not none or manual shows as
  // system.
  const int mode = form.proxy_mode == ProxyMode::none ? 1 : form.proxy_mode == ProxyMode::manual ? 2 : 0;
  proxy_modes_[mode]->setChecked(true);
  proxy_address_->setText(from_utf8(form.proxy_address));
  // Set here because the blocked group emits no idToggled to do it.
  proxy_address_->setEnabled(mode == 2);
  keep_history_->setChecked(form.keep_history);
  history_cap_->setText(from_utf8(form.history_cap));
  // Written only when it differs, so that the caret stays where the user is typing.
  if (const QString keywords = from_utf8(form.keywords); keywords_->toPlainText() != keywords) {
    keywords_->setPlainText(keywords);
  }
}

void MainWindow::show_history(const std::vector<session::HistoryListRow>& rows, std::string_view status) {
  // Emptied first, so none of the old items are kept for the new rows.
  history_list_->setRowCount(0);
  history_list_->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const session::HistoryListRow& shown = rows[static_cast<std::size_t>(row)];
    const std::string_view cells[] = {shown.time, shown.preview, shown.passes, shown.outcome, shown.estimate};
    static_assert(std::size(cells) == layout::kHistoryColumns.size());
    for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
      auto* item = new QTableWidgetItem(from_utf8(cells[column]));
      // Each cell carries the run's id, so whichever item of a row is selected yields it.
      item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(shown.id));
      history_list_->setItem(row, column, item);
    }
  }
  history_status_->setText(from_utf8(status));
}

std::optional<std::int64_t> MainWindow::selected_history_run() const {
  const QList<QTableWidgetItem*> selected = history_list_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  // With single-row selection, all the selected items belong to one row, and the first is enough.
  return selected.front()->data(Qt::UserRole).toLongLong();
}

std::string MainWindow::read_history_search() const { return history_search_->text().toStdString(); }

// The layout's Page values are used directly as tab indices.
void MainWindow::show_page(session::layout::Page page) { tabs_->set_current_index(static_cast<int>(page)); }

void MainWindow::show_comparison(const session::Comparison& comparison) {
  // Made on the first request, parented to this window, and reused afterwards.
  if (comparison_window_ == nullptr) comparison_window_ = new ComparisonWindow(this);
  comparison_window_->show_comparison(comparison);
}

void MainWindow::close_window() { close(); }

// Relays the controller's notice as a signal, so that objects outside the window can follow runs.
void MainWindow::run_finished() { emit rewrite_finished(); }

void MainWindow::batch_row_shown() { emit batch_row_changed(); }

}  // namespace kestrin

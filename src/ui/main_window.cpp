#include "ui/main_window.h"

#include <QApplication>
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

QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QColor colour(layout::Colour c) { return QColor(c.red, c.green, c.blue); }

// A font of the default face at `pixels` character height.
QFont sized_font(int pixels, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Text colour on background for an edit box. The selection disappears when the box loses
// the focus: unfocused, it is drawn in the box's own colours.
void paint_box(QWidget* box, const QColor& text, const QColor& background) {
  QPalette palette = box->palette();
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
  widget->setGeometry(where.left, where.top, where.width, where.height);
  return widget;
}

// A multi-line edit box: Enter starts a new line, long lines wrap at the right edge, the
// text scrolls vertically; the vertical scroll bar is there when asked for.
QPlainTextEdit* multi_line_box(QWidget* page, const layout::Control& control, bool scroll_bar) {
  auto* box = place(new QPlainTextEdit(page), control);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  box->setVerticalScrollBarPolicy(scroll_bar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  paint_box(box, Qt::black, Qt::white);
  return box;
}

// A label with the caption of `control`, or `text` when one is given.
QLabel* label(QWidget* page, const layout::Control& control, const QString& text = {}) {
  auto* shown = place(new QLabel(text.isEmpty() ? from_utf8(control.caption) : text, page), control);
  shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  shown->setWordWrap(true);
  return shown;
}

QPushButton* button(QWidget* page, const layout::Control& control) {
  auto* pressed = place(new QPushButton(from_utf8(control.caption), page), control);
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
                       session::SettingsStore* settings)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      site_host_(QString::fromLatin1(config.endpoints.site_host.str())),
      controller_(*this, state, std::move(config), std::move(rewriter), session::window_batch_options(), settings) {
  setWindowTitle(main_window_title(site_host_));
  // The installed theme's icon where there is one, else the same artwork built in.
  setWindowIcon(QIcon::fromTheme(QStringLiteral("kestrinseo"), QIcon(QStringLiteral(":/icons/kestrinseo.svg"))));
  setFont(sized_font(layout::kDefaultFontPixels, false));
  setFixedSize(layout::kClientWidth, layout::kClientHeight);

  tabs_ = place(new TabControl(this), layout::kTabs);
  tabs_->tab_bar()->setFont(sized_font(layout::kTabFontPixels, true));
  build_home_page(tabs_->add_page(from_utf8(layout::kPageCaptions[0])));
  build_rewrite_page(tabs_->add_page(from_utf8(layout::kPageCaptions[1])));
  build_usage_page(tabs_->add_page(from_utf8(layout::kPageCaptions[2])));
  build_links_page(tabs_->add_page(from_utf8(layout::kPageCaptions[3])));
  tabs_->set_current_index(0);

  center_on_screen();
  controller_.window_built();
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
  label(page, layout::kPassesLabel);

  passes_box_ = place(new QLineEdit(from_utf8(layout::kPassesBox.caption), page), layout::kPassesBox);
  passes_box_->setMaxLength(std::numeric_limits<int>::max());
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
  label(page, layout::kContactLabel, contact_line())->setFont(sized_font(layout::kContactFontPixels, false));
  links_page_ = page;  // 超文本浏览框2 comes after the first paint
}

void MainWindow::complete_creation() {
  if (creation_completed_) return;
  creation_completed_ = true;
  // Decoded here rather than beside the window's building: on two cores a decoding thread
  // still slows the first paint down, and nobody sees the picture before its page is chosen.
  picture_box_->set_picture(decode_jpeg(session::illustration_jpeg()));
  create_browser_panes();
}

void MainWindow::create_browser_panes() {
  if (home_pane_ != nullptr) return;
  home_pane_ = browser_pane(home_page_, layout::kHomePane, product_site_url(site_host_, QStringLiteral("/gg/index.html")));
  links_pane_ = browser_pane(links_page_, layout::kLinksPane, product_site_url(site_host_, QStringLiteral("/gg/you.html")));
  emit browser_panes_created();
}

void MainWindow::center_on_screen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  move(area.x() + (area.width() - layout::kOuterWidth) / 2, area.y() + (area.height() - layout::kOuterHeight) / 2);
}

void MainWindow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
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
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
}

void MainWindow::start_rewrite() {
  if (!controller_.rewrite_running()) controller_.press_main_button();
}

void MainWindow::stop_rewrite() { controller_.press_escape(); }

void MainWindow::import_batch_files() { controller_.import_batch_files(); }

void MainWindow::choose_save_directory() { controller_.choose_save_directory(); }

void MainWindow::start_batch() { controller_.start_batch(); }

void MainWindow::open_product_site() { controller_.open_product_site(); }

void MainWindow::set_batch_dialogs(std::unique_ptr<BatchDialogs> dialogs) {
  batch_dialogs_ = dialogs != nullptr ? std::move(dialogs) : std::make_unique<QtBatchDialogs>();
}

QWidget* MainWindow::box(session::Box which) const {
  switch (which) {
    case session::Box::article: return article_box_;
    case session::Box::output: return output_box_;
    case session::Box::check: return check_box_;
    case session::Box::passes: return passes_box_;
  }
  return nullptr;
}

Text MainWindow::read_box(session::Box which) const { return kestrin::read_box(box(which)); }

std::string MainWindow::read_box_utf8(session::Box which) const { return kestrin::read_box_utf8(box(which)); }

void MainWindow::write_box(session::Box which, const Text& text) { kestrin::write_box(box(which), text); }

void MainWindow::set_main_button_caption(std::string_view caption) { rewrite_button_->setText(from_utf8(caption)); }

void MainWindow::set_running(bool running) {
  if (!running) {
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
  if (!shown->isVisible()) {
    // Beside the main window where the screen has room, over its left half where not; never
    // where a window manager would put a new window (possibly over the results).
    const QRect main = frameGeometry();
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    const QSize frame = shown->frameGeometry().size() - shown->geometry().size();
    const layout::Rect place = session::batch_window_place(
        {main.x(), main.y(), main.width(), main.height()}, shown->width() + frame.width(),
        shown->height() + frame.height(), {area.x(), area.y(), area.width(), area.height()});
    shown->resize(place.width - frame.width(), shown->height());
    shown->move(place.left, place.top);
  }
  shown->show();
  shown->raise();
}

void MainWindow::show_batch_row(const session::BatchProgress& batch, std::size_t row) {
  if (batch_window_ != nullptr) batch_window_->show_row(batch, row);
}

void MainWindow::reveal_batch_row(std::size_t row) {
  if (batch_window_ != nullptr) batch_window_->reveal_row(row);
}

session::ChosenFiles MainWindow::choose_files(std::string_view title, const std::filesystem::path& start_folder) {
  auto chosen = batch_dialogs_->open_files(this, from_utf8(title), path_to_qt(start_folder));
  session::ChosenFiles result;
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
  return path_from_qt(QDir(documents).exists() ? documents : QDir::homePath());
}

void MainWindow::post(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

std::string MainWindow::open_folder(const std::filesystem::path& folder) {
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(folder.native()))))) {
    return {};
  }
  return "系统没有能打开文件夹的程序";
}

std::string MainWindow::open_url(std::string_view url) {
  if (QDesktopServices::openUrl(QUrl(from_utf8(url)))) return {};
  return "系统没有能打开网页的程序";
}

void MainWindow::close_window() { close(); }

void MainWindow::run_finished() { emit rewrite_finished(); }

void MainWindow::batch_row_shown() { emit batch_row_changed(); }

}  // namespace kestrin

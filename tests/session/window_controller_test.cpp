// The window controller against a fake window: a run and its result boxes, a failed pass,
// a stop by 按钮1 and by Esc, a close during a run, the batch buttons and their messages, a
// batch with failures and 重试失败, 停止 in a batch, and the end of the window. The batch runs
// against the stand-in batch service; the single run against a scripted rewriter.
#include "session/window_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "session/layout.h"
#include "support/files.h"
#include "support/stand_in/stand_in.h"
#include "text/codecs.h"

namespace kestrin::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_bytes;
using test_support::utf8_path;
using test_support::utf8_text;
using test_support::write_bytes;

Text gbk(const char* utf8) { return utf8_to_gbk(Utf8Text(utf8)); }
std::string utf8(const Text& gbk_text) { return gbk_to_utf8(gbk_text).str(); }

// A window that records what the controller shows and answers its dialogs from a script.
// Posted calls wait in a queue until the test runs them on its own thread (pump).
class FakeView final : public WindowView {
 public:
  struct Row {
    std::string name;
    std::string state;
    std::string reason;
    friend bool operator==(const Row&, const Row&) = default;
  };

  std::map<Box, Text> boxes{{Box::passes, Text("1")}};
  // What a box holds beyond GBK (an emoji, Korean), read as UTF-8; read_box gives "?" there.
  std::map<Box, std::string> wide_boxes;
  std::string caption = std::string(layout::kRewriteButton.caption);
  std::vector<bool> running;  // every set_running, in order
  std::vector<Row> rows;
  std::size_t bar_maximum = 0;
  std::size_t bar_value = 0;
  std::string summary;
  bool can_stop = false;
  bool can_retry = false;
  int batch_shown = 0;
  std::deque<ChosenFiles> files_answers;
  std::deque<ChosenFolder> folder_answers;
  std::vector<std::pair<std::string, fs::path>> dialogs_asked;  // title, start folder
  std::vector<std::pair<std::string, std::string>> messages;    // title, text
  std::vector<std::string> questions;
  std::deque<bool> replies;                  // to the questions, in order; 是 when none is left
  std::vector<std::size_t> revealed;         // rows scrolled into view
  std::vector<std::string> row_states_seen;  // every state a shown row took, in order
  std::vector<std::string> check_history;    // every text written to 编辑框4, in order
  std::vector<std::string> opened;
  std::string open_failure;
  int closed = 0;
  int finished = 0;

  Text read_box(Box box) const override {
    const auto found = boxes.find(box);
    return found != boxes.end() ? found->second : Text();
  }
  std::string read_box_utf8(Box box) const override {
    const auto wide = wide_boxes.find(box);
    return wide != wide_boxes.end() ? wide->second : utf8(read_box(box));
  }
  void write_box(Box box, const Text& text) override {
    boxes[box] = text;
    wide_boxes.erase(box);
    if (box == Box::check) check_history.push_back(utf8(text));
  }
  void set_main_button_caption(std::string_view text) override { caption = std::string(text); }
  void set_running(bool now) override { running.push_back(now); }
  void show_batch(const BatchProgress& batch) override {
    ++batch_shown;
    rows.clear();
    for (std::size_t i = 0; i < batch.row_count(); ++i) rows.push_back(row_of(batch, i));
    counts(batch);
  }
  void show_batch_row(const BatchProgress& batch, std::size_t row) override {
    ASSERT_LT(row, rows.size());
    rows[row] = row_of(batch, row);
    row_states_seen.push_back(rows[row].state);
    counts(batch);
  }
  void reveal_batch_row(std::size_t row) override { revealed.push_back(row); }
  bool ask(std::string_view title, std::string_view question) override {
    EXPECT_EQ(title, "信息：");
    questions.emplace_back(question);
    if (replies.empty()) return true;
    const bool reply = replies.front();
    replies.pop_front();
    return reply;
  }
  ChosenFiles choose_files(std::string_view title, const fs::path& start_folder) override {
    dialogs_asked.emplace_back(std::string(title), start_folder);
    ChosenFiles answer;
    if (!files_answers.empty()) {
      answer = files_answers.front();
      files_answers.pop_front();
    }
    return answer;
  }
  ChosenFolder choose_folder(std::string_view instruction, const fs::path& start_folder) override {
    dialogs_asked.emplace_back(std::string(instruction), start_folder);
    ChosenFolder answer;
    if (!folder_answers.empty()) {
      answer = folder_answers.front();
      folder_answers.pop_front();
    }
    return answer;
  }
  void show_message(std::string_view title, std::string_view text) override {
    messages.emplace_back(std::string(title), std::string(text));
  }
  fs::path documents_folder() const override { return utf8_path("/文档"); }
  void post(std::function<void()> call) override {
    {
      const std::lock_guard hold(lock_);
      posted_.push_back(std::move(call));
    }
    arrived_.notify_all();
  }
  std::string open_folder(const fs::path& folder) override {
    opened.push_back(utf8_text(folder));
    return open_failure;
  }
  std::string open_url(std::string_view url) override {
    opened.emplace_back(url);
    return open_failure;
  }
  SettingsForm settings_form;
  std::vector<HistoryListRow> history_rows;
  std::string history_status;
  std::optional<std::int64_t> selected_run;
  std::string history_search;
  std::vector<layout::Page> pages_shown;
  SettingsForm read_settings_form() const override { return settings_form; }
  void show_settings_form(const SettingsForm& form) override { settings_form = form; }
  void show_history(const std::vector<HistoryListRow>& rows, std::string_view status) override {
    history_rows = rows;
    history_status = std::string(status);
  }
  std::optional<std::int64_t> selected_history_run() const override { return selected_run; }
  std::string read_history_search() const override { return history_search; }
  void show_page(layout::Page page) override { pages_shown.push_back(page); }
  std::vector<Comparison> comparisons;
  void show_comparison(const Comparison& comparison) override { comparisons.push_back(comparison); }
  void close_window() override { ++closed; }
  void run_finished() override { ++finished; }

  // Runs the posted calls as they come until `done` holds; false when it did not within
  // `limit`.
  template <typename Done>
  bool pump_until(Done done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::deque<std::function<void()>> calls;
      {
        std::unique_lock hold(lock_);
        (void)arrived_.wait_for(hold, 20ms, [this] { return !posted_.empty(); });
        calls.swap(posted_);
      }
      for (auto& call : calls) call();
    }
    return true;
  }

 private:
  static Row row_of(const BatchProgress& batch, std::size_t i) {
    const BatchProgress::Row shown = batch.row(i);
    return {std::string(shown.name), std::string(shown.state), std::string(shown.reason)};
  }
  void counts(const BatchProgress& batch) {
    bar_maximum = batch.bar_maximum();
    bar_value = batch.bar_value();
    summary = batch.summary();
    can_stop = batch.can_stop();
    can_retry = batch.can_retry();
  }

  std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> posted_;
};

// A rewriter that answers from a script, or holds each run until it is asked to stop.
struct ScriptedRewriter {
  std::mutex lock;
  std::vector<std::pair<std::string, int>> calls;  // article (UTF-8), passes
  RewriteResult answer;
  bool hold_until_stopped = false;

  WindowController::Rewriter rewriter() {
    return [this](const Text& article, int passes, std::stop_token stop) {
      {
        const std::lock_guard hold(lock);
        calls.emplace_back(utf8(article), passes);
      }
      if (hold_until_stopped) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
        RewriteResult stopped;
        stopped.output = gbk("第一次");
        stopped.check_data = gbk("原创度 90%");
        stopped.passes_done = 1;
        stopped.failed_pass = 2;
        stopped.outcome = {Failure::stopped, "stopped"};
        return stopped;
      }
      return answer;
    };
  }
};

RewriteResult done(const char* output, const char* check, int passes) {
  RewriteResult result;
  result.output = gbk(output);
  result.check_data = gbk(check);
  result.passes_done = passes;
  return result;
}

class WindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { init_app_state(state_); }

  FakeView view_;
  AppState state_;
  ScriptedRewriter scripted_;
};

TEST_F(WindowControllerTest, RunFillsTheBoxesAndFailuresNameThePass) {
  const struct {
    RewriteResult answer;
    const char* output;
    const char* check;
  } table[] = {
      {done("改写\r\n后", "原创度 97%", 3), "改写\r\n后", "原创度 97%"},
      {[] {
         RewriteResult failed = done("第一次", "原创度 90%", 1);
         failed.failed_pass = 2;
         failed.outcome = {Failure::connect_timed_out, "detail"};
         return failed;
       }(),
       "第一次", "第2次处理失败：连接服务超时。上方为第1次的结果\r\n原创度 90%"},
  };
  for (const auto& row : table) {
    FakeView view;
    view.boxes[Box::article] = gbk("文章\r\n第二行");
    view.boxes[Box::passes] = Text("3");
    view.boxes[Box::output] = gbk("旧的结果");
    scripted_.answer = row.answer;
    WindowController controller(view, state_, Config{}, scripted_.rewriter());

    controller.press_main_button();
    EXPECT_TRUE(controller.rewrite_running());
    EXPECT_EQ(view.caption, "停止");
    EXPECT_EQ(view.read_box(Box::output), Text());  // emptied at the start
    ASSERT_TRUE(view.pump_until([&] { return view.finished == 1; }));
    EXPECT_FALSE(controller.rewrite_running());
    EXPECT_EQ(view.caption, "开始生成");
    EXPECT_EQ(view.running, (std::vector<bool>{true, false}));
    EXPECT_EQ(utf8(view.read_box(Box::output)), row.output);
    EXPECT_EQ(utf8(view.read_box(Box::check)), row.check);
    EXPECT_EQ(scripted_.calls.back(), (std::pair<std::string, int>{"文章\r\n第二行", 3}));
  }
}

TEST_F(WindowControllerTest, MainButtonAndEscapeStopARun) {
  for (const bool by_escape : {false, true}) {
    SCOPED_TRACE(by_escape ? "Esc" : "按钮1");
    FakeView view;
    scripted_.hold_until_stopped = true;
    WindowController controller(view, state_, Config{}, scripted_.rewriter());
    controller.press_escape();  // no run: nothing
    EXPECT_FALSE(controller.rewrite_running());

    controller.press_main_button();
    ASSERT_TRUE(controller.rewrite_running());
    if (by_escape) {
      controller.press_escape();
    } else {
      controller.press_main_button();
    }
    controller.press_main_button();  // asked once: a further press does nothing
    ASSERT_TRUE(view.pump_until([&] { return view.finished == 1; }));
    EXPECT_EQ(utf8(view.read_box(Box::output)), "第一次");
    EXPECT_EQ(utf8(view.read_box(Box::check)), "已在第2次处理时停止。上方为第1次的结果\r\n原创度 90%");
    EXPECT_EQ(view.closed, 0);
  }
}

TEST_F(WindowControllerTest, CloseDuringARunWaitsForItsEnd) {
  scripted_.hold_until_stopped = true;
  WindowController controller(view_, state_, Config{}, scripted_.rewriter());
  EXPECT_TRUE(controller.request_close());  // no run: at once

  controller.press_main_button();
  EXPECT_FALSE(controller.request_close());  // the run is asked to stop
  EXPECT_FALSE(controller.request_close());
  ASSERT_TRUE(view_.pump_until([&] { return view_.finished == 1; }));
  EXPECT_EQ(view_.closed, 1);  // closed once the boxes are written
  EXPECT_EQ(utf8(view_.read_box(Box::output)), "第一次");
}

TEST_F(WindowControllerTest, ShutDownDuringARunStopsAndJoinsIt) {
  scripted_.hold_until_stopped = true;
  WindowController controller(view_, state_, Config{}, scripted_.rewriter());
  controller.press_main_button();
  EXPECT_TRUE(controller.shut_down());
  EXPECT_TRUE(controller.shut_down());  // the first call's result
  // The run's result was posted; it finds the controller shut down and does nothing.
  (void)view_.pump_until([] { return false; }, 200ms);
  EXPECT_EQ(view_.finished, 0);
}

TEST_F(WindowControllerTest, ImportAndFolderReplaceTheStateAndSayWhyNothingCame) {
  WindowController controller(view_, state_, Config{});
  view_.files_answers.push_back({{utf8_path("/a/一.txt"), utf8_path("/a/二.txt")}, ""});
  view_.files_answers.push_back({{}, ""});               // cancelled
  view_.files_answers.push_back({{}, "文件名太多"});      // failed
  controller.import_batch_files();
  EXPECT_EQ(state_.import_files.size(), 2U);
  EXPECT_EQ(utf8(view_.read_box(Box::check)), "已选择2个文件");
  // The first import starts in the documents folder, never the program's own.
  EXPECT_EQ(view_.dialogs_asked.back(), (std::pair<std::string, fs::path>{"请输入欲打开的文件：", utf8_path("/文档")}));
  controller.import_batch_files();
  EXPECT_TRUE(state_.import_files.empty());
  EXPECT_EQ(utf8(view_.read_box(Box::check)), "已选择0个文件");
  EXPECT_TRUE(view_.messages.empty());
  controller.import_batch_files();
  EXPECT_TRUE(state_.import_files.empty());
  EXPECT_EQ(view_.messages.back(), (std::pair<std::string, std::string>{"信息：", "文件名太多"}));

  view_.folder_answers.push_back({utf8_path("/输出"), ""});
  view_.folder_answers.push_back({{}, ""});
  controller.choose_save_directory();
  EXPECT_EQ(state_.save_directory, utf8_path("/输出"));
  EXPECT_EQ(view_.dialogs_asked.back().first, "请选择路径");
  controller.choose_save_directory();
  EXPECT_TRUE(state_.save_directory.empty());
}

// The pass count and the last folders come back at the next start; what a store holds that
// is not such a value (damaged, edited by hand) gives the defaults and is written over.
TEST_F(WindowControllerTest, ChoicesAreRememberedBetweenStarts) {
  const fs::path imports = fs::temp_directory_path() / ("kestrin-imports-" + std::to_string(test_support::process_id()));
  fs::create_directories(imports);
  const fs::path outputs = fs::temp_directory_path() / utf8_path("输出");  // absolute on every platform
  MemorySettings settings;
  {
    WindowController controller(view_, state_, Config{}, scripted_.rewriter(), {}, &settings);
    controller.window_built();
    EXPECT_EQ(utf8(view_.read_box(Box::passes)), "1");  // nothing remembered: the default stays
    view_.files_answers.push_back({{imports / "一.txt"}, ""});
    controller.import_batch_files();
    view_.folder_answers.push_back({outputs, ""});
    controller.choose_save_directory();
    view_.boxes[Box::passes] = Text("12");
    controller.press_main_button();
    ASSERT_TRUE(view_.pump_until([&] { return view_.finished == 1; }));
    view_.boxes[Box::passes] = Text("3");
    EXPECT_TRUE(controller.request_close());
  }
  EXPECT_EQ(settings.values(), (std::map<std::string, std::string, std::less<>>{
                                   {"import_folder", utf8_text(imports)}, {"passes", "3"}, {"save_folder", utf8_text(outputs)}}));

  FakeView next;
  AppState fresh;
  WindowController controller(next, fresh, Config{}, {}, {}, &settings);
  controller.window_built();
  EXPECT_EQ(utf8(next.read_box(Box::passes)), "3");
  controller.import_batch_files();
  EXPECT_EQ(next.dialogs_asked.back().second, imports);
  controller.choose_save_directory();
  EXPECT_EQ(next.dialogs_asked.back().second, outputs);
  EXPECT_TRUE(fresh.save_directory.empty());  // a folder to start in, not a choice made for the user
  fs::remove_all(imports);

  // Values that are not what they should be read as missing.
  for (const char* passes : {"abc", "0", "-2", "1234567", ""}) {
    MemorySettings damaged;
    (void)damaged.write(kPassesKey, passes);
    (void)damaged.write(kImportFolderKey, "relative/folder");
    (void)damaged.write(kSaveFolderKey, std::string("/a\0b", 4));
    const RememberedChoices read = read_choices(damaged);
    EXPECT_EQ(read.passes, "") << passes;
    EXPECT_TRUE(read.import_folder.empty());
    EXPECT_TRUE(read.save_folder.empty());
  }
}

// Characters GBK lacks would go out as "?": a run or a batch asks first, and 否 sends nothing.
TEST_F(WindowControllerTest, LossToGbkIsAskedBeforeARunOrABatch) {
  WindowController controller(view_, state_, Config{}, scripted_.rewriter());
  view_.wide_boxes[Box::article] = "表情\xF0\x9F\x98\x80 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 表情😀 한국어
  view_.replies = {false};
  controller.press_main_button();
  EXPECT_EQ(view_.questions, std::vector<std::string>{"有4个字符无法用GBK表示，将以“?”代替。继续吗？"});
  EXPECT_TRUE(view_.running.empty());
  EXPECT_FALSE(controller.rewrite_running());
  view_.replies = {true};
  controller.press_main_button();
  EXPECT_TRUE(controller.rewrite_running());
  ASSERT_TRUE(view_.pump_until([&] { return view_.finished == 1; }));
  view_.wide_boxes[Box::article] = "纯中文";
  controller.press_main_button();
  EXPECT_EQ(view_.questions.size(), 2U);  // nothing lost: no question
  ASSERT_TRUE(view_.pump_until([&] { return view_.finished == 2; }));

  // A batch counts what its UTF-8 files would lose; a GBK file loses nothing.
  const fs::path in = fs::temp_directory_path() / ("kestrin-loss-" + std::to_string(test_support::process_id()));
  fs::create_directories(in);
  ASSERT_TRUE(write_bytes(in / "utf8.txt", "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x81"));
  ASSERT_TRUE(write_bytes(in / "gbk.txt", "\xD6\xD0\xCE\xC4"));
  EXPECT_EQ(batch_gbk_losses({in / "utf8.txt", in / "gbk.txt", in / "missing.txt"}, 1 << 20), 2U);
  EXPECT_EQ(batch_gbk_losses({in / "utf8.txt"}, 4), 0U);  // over the size limit: its job says so
  state_.import_files = {in / "utf8.txt", in / "gbk.txt"};
  state_.save_directory = in / "out";
  fs::create_directories(state_.save_directory);
  view_.replies = {false};
  controller.start_batch();
  EXPECT_EQ(view_.questions.back(), "有2个字符无法用GBK表示，将以“?”代替。继续吗？");
  EXPECT_FALSE(controller.batch_started());
  fs::remove_all(in);
}

// Each run goes into the history; the 历史记录 page lists, finds, restores and removes runs.
TEST_F(WindowControllerTest, HistoryKeepsRunsAndGivesThemBack) {
  const fs::path folder = fs::temp_directory_path() / ("kestrin-history-" + std::to_string(test_support::process_id()));
  fs::remove_all(folder);
  {  // the controller, and the store it holds open, end before the folder goes
    scripted_.answer = done("改写后的文章", "原创度 95%", 2);
    WindowController controller(view_, state_, Config{}, scripted_.rewriter(), {}, nullptr,
                                utf8_text(folder / "history.db"));
    controller.window_built();
    for (const char* article : {"第一篇文章", "第二篇关于网站优化"}) {
      view_.boxes[Box::article] = gbk(article);
      view_.boxes[Box::passes] = Text("2");
      controller.press_main_button();
      ASSERT_TRUE(view_.pump_until([&] { return !controller.rewrite_running() && view_.running.back() == false; }));
    }
    controller.refresh_history();
    ASSERT_EQ(view_.history_rows.size(), 2U);
    EXPECT_EQ(view_.history_rows[0].preview, "第二篇关于网站优化");  // newest first
    EXPECT_EQ(view_.history_rows[0].passes, "2/2");
    EXPECT_EQ(view_.history_rows[0].outcome, "完成");
    EXPECT_EQ(view_.history_rows[0].estimate, "100%");  // no 4 characters of the input are in the output
    EXPECT_EQ(view_.history_status, "共2条");
    view_.history_search = "网站";  // two characters: found by a scan
    controller.refresh_history();
    ASSERT_EQ(view_.history_rows.size(), 1U);
    view_.history_search = "第一篇文章";
    controller.refresh_history();
    ASSERT_EQ(view_.history_rows.size(), 1U);

    // 对比, 恢复 and 删除 with no run selected say so.
    for (const auto press : {&WindowController::compare_history_run, &WindowController::restore_history_run,
                             &WindowController::delete_history_run}) {
      (controller.*press)();
      ASSERT_EQ(view_.messages.size(), 1U);
      EXPECT_EQ(view_.messages.back().second, "请先在列表中选择一条记录");
      view_.messages.clear();
    }
    EXPECT_TRUE(view_.comparisons.empty());

    view_.boxes.clear();
    view_.selected_run = view_.history_rows[0].id;
    controller.compare_history_run();
    ASSERT_EQ(view_.comparisons.size(), 1U);
    EXPECT_EQ(view_.comparisons[0].input, "第一篇文章");
    EXPECT_EQ(view_.comparisons[0].output, "改写后的文章");
    EXPECT_EQ(view_.comparisons[0].marks, (std::vector<ComparisonMark>{{0, 6}}));
    EXPECT_EQ(view_.comparisons[0].estimate, "本地估算原创度：100%");
    controller.restore_history_run();
    EXPECT_EQ(utf8(view_.read_box(Box::article)), "第一篇文章");
    EXPECT_EQ(utf8(view_.read_box(Box::passes)), "2");
    EXPECT_EQ(utf8(view_.read_box(Box::output)), "改写后的文章");
    EXPECT_EQ(utf8(view_.read_box(Box::check)), "原创度 95%");
    EXPECT_EQ(view_.pages_shown, std::vector<layout::Page>{layout::Page::rewrite});

    view_.history_search.clear();
    controller.delete_history_run();
    EXPECT_EQ(view_.history_rows.size(), 1U);
    view_.replies = {false};
    controller.clear_history();  // 否: nothing goes
    EXPECT_EQ(view_.questions.back(), "确定要清空全部历史记录吗？");
    EXPECT_EQ(view_.history_rows.size(), 1U);
    controller.clear_history();  // 是
    EXPECT_TRUE(view_.history_rows.empty());
    EXPECT_TRUE(view_.messages.empty());

    // Switched off on the 设置 page: runs are no longer kept.
    view_.settings_form.keep_history = false;
    controller.settings_changed();
    controller.press_main_button();
    ASSERT_TRUE(view_.pump_until([&] { return view_.running.back() == false; }));
    controller.refresh_history();
    EXPECT_TRUE(view_.history_rows.empty());
  }
  fs::remove_all(folder);
}

// A history that cannot be kept never stops a run, and says so once.
TEST_F(WindowControllerTest, AHistoryThatCannotBeSavedIsSaidOnce) {
  const fs::path blocked = fs::temp_directory_path() / ("kestrin-blocked-" + std::to_string(test_support::process_id()));
  fs::create_directories(blocked / "history.db");  // a folder where the file would be
  scripted_.answer = done("结果", "原创度 90%", 1);
  WindowController controller(view_, state_, Config{}, scripted_.rewriter(), {}, nullptr,
                              utf8_text(blocked / "history.db"));
  controller.window_built();
  for (int run = 1; run <= 2; ++run) {
    controller.press_main_button();
    ASSERT_TRUE(view_.pump_until([&] { return view_.finished == run; }));
    EXPECT_EQ(utf8(view_.read_box(Box::output)), "结果");
  }
  ASSERT_EQ(view_.messages.size(), 1U);
  EXPECT_TRUE(view_.messages[0].second.starts_with("历史记录无法保存：")) << view_.messages[0].second;
  fs::remove_all(blocked);
}

// The 设置 page: a malformed proxy address is refused where it is typed, with its problem; a
// good one holds for the next exchange and is remembered; 测试 says what happened.
TEST_F(WindowControllerTest, SettingsPageTakesOnlyGoodChoicesAndTestsTheProxy) {
  MemorySettings settings;
  WindowController controller(view_, state_, Config{}, {}, {}, &settings);
  controller.window_built();
  EXPECT_EQ(view_.settings_form, (SettingsForm{ProxyMode::system, "", true, "1000", ""}));

  view_.settings_form = {ProxyMode::manual, "ftp://127.0.0.1:8080", true, "1000", ""};
  controller.settings_changed();
  ASSERT_EQ(view_.messages.size(), 1U);
  EXPECT_TRUE(view_.messages[0].second.starts_with("代理地址有误：")) << view_.messages[0].second;
  EXPECT_EQ(controller.config().proxy.mode, ProxyMode::system);
  // While the refused address stands, the page's other controls are still taken, and the
  // address is not said again at each of their changes.
  view_.settings_form.keywords = "品牌";
  controller.settings_changed();
  view_.settings_form.keep_history = false;
  controller.settings_changed();
  EXPECT_EQ(view_.messages.size(), 1U);
  EXPECT_EQ(controller.config().keywords, std::vector<Utf8Text>{Utf8Text("品牌")});
  EXPECT_EQ(settings.read(kKeepHistoryKey).value_or(""), "0");
  EXPECT_EQ(controller.config().proxy.mode, ProxyMode::system);
  EXPECT_FALSE(settings.read(kProxyModeKey).has_value());
  EXPECT_EQ(view_.settings_form.proxy_address, "ftp://127.0.0.1:8080");  // the box keeps what was typed

  view_.settings_form = {ProxyMode::manual, "socks5h://用户:密码@127.0.0.1:1080", true, "abc", ""};
  controller.settings_changed();
  EXPECT_EQ(view_.messages.back().second, "历史记录的条数应为1到100000之间的数字");
  EXPECT_EQ(controller.config().proxy.mode, ProxyMode::manual);
  EXPECT_EQ(controller.config().proxy.address, "socks5h://用户:密码@127.0.0.1:1080");
  EXPECT_EQ(settings.read(kProxyModeKey).value_or(""), "manual");
  EXPECT_FALSE(settings.read(kHistoryCapKey).has_value());
  EXPECT_EQ(read_settings_form(settings).proxy_address, "socks5h://用户:密码@127.0.0.1:1080");

  // 测试 through a proxy where nothing listens: it fails, and says why.
  view_.settings_form = {ProxyMode::manual, "http://127.0.0.1:9", true, "1000", ""};
  controller.test_proxy();
  ASSERT_TRUE(view_.pump_until([&] { return view_.messages.size() == 3; }));
  EXPECT_TRUE(view_.messages.back().second.starts_with("代理测试失败：")) << view_.messages.back().second;
}

// 查看改动 compares 编辑框2 and 编辑框3 as they stand; an empty 编辑框3 is said, not shown.
TEST_F(WindowControllerTest, ViewChangesComparesTheBoxesAsTheyStand) {
  WindowController controller(view_, state_, Config{});
  view_.boxes[Box::article] = gbk("今天天气很好我们去公园散步");
  view_.boxes[Box::output] = gbk(" \r\n");
  controller.show_output_changes();
  EXPECT_TRUE(view_.comparisons.empty());
  ASSERT_EQ(view_.messages.size(), 1U);
  EXPECT_EQ(view_.messages[0].second, "处理后的原创文章为空，没有可对比的改动");

  view_.boxes[Box::output] = gbk("今天天气很好他们去公园散步");
  controller.show_output_changes();
  ASSERT_EQ(view_.comparisons.size(), 1U);
  EXPECT_EQ(view_.comparisons[0].marks, (std::vector<ComparisonMark>{{6, 1}}));
  EXPECT_EQ(view_.comparisons[0].estimate, "本地估算原创度：40%");  // 4 of its 10 sequences hold 他
}

// The keyword list of the 设置 page: one a line, trimmed, without repeats; remembered, and
// handed to the runs; a list over the limit is refused.
TEST_F(WindowControllerTest, KeywordsOfTheSettingsPageReachTheRuns) {
  MemorySettings settings;
  {
    WindowController controller(view_, state_, Config{}, {}, {}, &settings);
    controller.window_built();
    EXPECT_TRUE(controller.config().keywords.empty());
    view_.settings_form.keywords = "品牌\n  北京大学 \r\n\n品牌\n";
    controller.settings_changed();
    EXPECT_EQ(controller.config().keywords, (std::vector<Utf8Text>{Utf8Text("品牌"), Utf8Text("北京大学")}));
    EXPECT_TRUE(view_.messages.empty());

    SettingsForm too_long = view_.settings_form;
    too_long.keywords = std::string(kMaxKeywordsText + 1, 'x');
    view_.settings_form = too_long;
    controller.settings_changed();
    ASSERT_EQ(view_.messages.size(), 1U);
    EXPECT_EQ(view_.messages[0].second, "保护关键词过多，最多可填写64KB");
    EXPECT_EQ(view_.settings_form.keywords, "品牌\n  北京大学 \r\n\n品牌\n");  // the box gets back what holds
    EXPECT_EQ(controller.config().keywords.size(), 2U);
  }
  FakeView next;
  WindowController controller(next, state_, Config{}, {}, {}, &settings);
  controller.window_built();
  EXPECT_EQ(next.settings_form.keywords, "品牌\n  北京大学 \r\n\n品牌\n");
  EXPECT_EQ(controller.config().keywords.size(), 2U);
}

TEST_F(WindowControllerTest, BatchWithoutWorkStartsNothing) {
  WindowController controller(view_, state_, Config{});
  state_.import_files = {utf8_path("/a/一.txt")};
  controller.start_batch();  // no folder
  EXPECT_EQ(view_.messages, (std::vector<std::pair<std::string, std::string>>{{"信息：", "保存目录不能为空"}}));
  state_.import_files.clear();
  state_.save_directory = utf8_path("/输出");
  controller.start_batch();  // no files
  EXPECT_EQ(view_.messages.size(), 1U);
  EXPECT_FALSE(controller.batch_started());
  EXPECT_EQ(view_.batch_shown, 0);
  controller.retry_failed_jobs();  // no runner: nothing
  controller.stop_batch();
  EXPECT_EQ(view_.batch_shown, 0);
}

TEST_F(WindowControllerTest, ASaveFolderThatTakesNoFileIsSaidBeforeAnyUpload) {
  WindowController controller(view_, state_, Config{});
  state_.import_files = {utf8_path("/a/一.txt")};
  state_.save_directory = fs::temp_directory_path() / "kestrin-no-such-folder" / "below";
  controller.start_batch();
  ASSERT_EQ(view_.messages.size(), 1U);
  EXPECT_TRUE(view_.messages[0].second.starts_with("保存目录无法写入：")) << view_.messages[0].second;
  EXPECT_GT(view_.messages[0].second.size(), std::string("保存目录无法写入：").size());  // with the reason
  EXPECT_FALSE(controller.batch_started());
  EXPECT_EQ(view_.batch_shown, 0);
}

TEST_F(WindowControllerTest, OpeningSaysWhyItFailed) {
  Config config;
  config.endpoints.site_host = Text("site.example");
  WindowController controller(view_, state_, config);
  controller.open_product_site();
  EXPECT_EQ(view_.opened, std::vector<std::string>{"http://site.example/"});
  EXPECT_TRUE(view_.messages.empty());
  view_.open_failure = "没有浏览器";
  controller.open_product_site();
  EXPECT_EQ(view_.messages.back().second, "无法在浏览器中打开 http://site.example/\n没有浏览器");
  controller.open_save_folder();  // no batch yet: no folder to open
  EXPECT_EQ(view_.opened.size(), 2U);
}

// A run through the real rewriting service (the stand-in): what the boxes send and show for
// each pass count, which pass a failure names, and 编辑框4 emptied at the start and then naming
// each pass as it starts. No pass after the failed one is sent.
TEST_F(WindowControllerTest, RunAgainstTheServiceSendsTheBoxesAndNamesTheFailedPass) {
  test_support::StandIn& stand_in = test_support::shared_stand_in();
  ASSERT_TRUE(stand_in.ok()) << stand_in.error();
  const std::string mark(test_support::kPrimaryMarkUtf8);
  const std::string once = test_support::primary_check_utf8(1);
  const std::string twice = test_support::primary_check_utf8(2);
  const struct {
    const char* name;
    const char* passes;
    test_support::StandInSettings settings;
    bool service_down;
    long long requests;
    std::string output;
    std::string check;
    int passes_shown;  // 编辑框4's progress lines: passes 1 to this, of `passes_of` in all
    int passes_of;
  } table[] = {
      {"two passes", "2", {}, false, 2, mark + mark + "第一行\r\n第二行", twice, 2, 2},
      {"full-width pass count", "２", {}, false, 2, mark + mark + "第一行\r\n第二行", twice, 2, 2},
      {"pass count abc sends nothing", "abc", {}, false, 0, "", "", 0, 0},
      {"pass count -1 sends nothing", "-1", {}, false, 0, "", "", 0, 0},
      {"service down", "3", {}, true, 0, "", "第1次处理失败：服务拒绝连接。没有可显示的结果", 1, 3},
      {"connection dropped at pass 2 of 3", "3", {.fault = "drop", .fault_at = {2}}, false, 2,
       mark + "第一行\r\n第二行", "第2次处理失败：服务未回复就断开了连接。上方为第1次的结果\r\n" + once, 2, 3},
      {"empty str at pass 3 of 3", "3", {.fault = "empty_str", .fault_at = {3}}, false, 3,
       mark + mark + "第一行\r\n第二行", "第3次处理失败：服务返回了空结果。上方为第2次的结果\r\n" + twice, 3, 3},
      {"the service's own words at pass 2 of 3", "3", {.fault = "quota", .fault_at = {2}}, false, 2,
       mark + "第一行\r\n第二行", "第2次处理失败：服务没有返回结果：余额不足。上方为第1次的结果\r\n" + once, 2, 3},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(stand_in.reset());
    ASSERT_TRUE(stand_in.configure(row.settings));
    Config config = stand_in.config();
    if (row.service_down) config.endpoints.primary_host = Text("127.0.0.1:9");
    FakeView view;
    view.boxes[Box::article] = gbk("第一行\r\n第二行");
    view.boxes[Box::passes] = gbk(row.passes);
    WindowController controller(view, state_, config);
    controller.press_main_button();
    ASSERT_TRUE(view.pump_until([&] { return view.finished == 1; }));
    EXPECT_EQ(utf8(view.read_box(Box::output)), row.output);
    EXPECT_EQ(utf8(view.read_box(Box::check)), row.check);
    std::vector<std::string> shown = {""};
    for (int pass = 1; pass <= row.passes_shown; ++pass) {
      shown.push_back("正在进行第" + std::to_string(pass) + "次处理（共" + std::to_string(row.passes_of) + "次）…");
    }
    shown.push_back(row.check);
    EXPECT_EQ(view.check_history, shown);
    EXPECT_EQ(stand_in.stats()->primary_requests, row.requests);
    if (row.requests > 0) {
      // The box's CR LF goes on the wire as backslash-n.
      EXPECT_EQ(stand_in.requests().front().text, "第一行\\n第二行");
    }
  }
}

// A keyword of the 设置 page goes to the service as its placeholder and comes back whole.
TEST_F(WindowControllerTest, AKeywordGoesToTheServiceAsItsPlaceholder) {
  test_support::StandIn& stand_in = test_support::shared_stand_in();
  ASSERT_TRUE(stand_in.ok()) << stand_in.error();
  ASSERT_TRUE(stand_in.reset());
  MemorySettings settings;
  WindowController controller(view_, state_, stand_in.config(), {}, {}, &settings);
  controller.window_built();
  view_.settings_form.keywords = "北京大学";
  controller.settings_changed();
  view_.boxes[Box::article] = gbk("我在北京大学读书");
  view_.boxes[Box::passes] = Text("1");
  controller.press_main_button();
  ASSERT_TRUE(view_.pump_until([&] { return view_.finished == 1; }));
  EXPECT_EQ(stand_in.requests().front().text, "我在KWQAQWK读书");
  EXPECT_EQ(utf8(view_.read_box(Box::output)), std::string(test_support::kPrimaryMarkUtf8) + "我在北京大学读书");
}

// Against the stand-in batch service.
class WindowControllerBatchTest : public WindowControllerTest {
 protected:
  void SetUp() override {
    WindowControllerTest::SetUp();
    ASSERT_TRUE(stand_in().ok()) << stand_in().error();
    ASSERT_TRUE(stand_in().reset());
    root_ = fs::temp_directory_path() /
            ("kestrin-controller-" + std::to_string(test_support::process_id()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "out");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  static test_support::StandIn& stand_in() { return test_support::shared_stand_in(); }

  // `count` input files 文件00.txt ... with their contents, chosen for the batch.
  void choose_inputs(int count) {
    state_.import_files.clear();
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string("文件") + (i < 10 ? "0" : "") + std::to_string(i) + ".txt";
      const fs::path path = root_ / "in" / utf8_path(name);
      ASSERT_TRUE(write_bytes(path, "content " + std::to_string(i)));
      state_.import_files.push_back(path);
    }
    state_.save_directory = root_ / "out";
  }
  [[nodiscard]] std::size_t outputs() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_ / "out"), fs::directory_iterator()));
  }

  fs::path root_;
};

TEST_F(WindowControllerBatchTest, RowsEndRightAndRetryCompletesThem) {
  ASSERT_TRUE(stand_in().configure({.fault = "quota", .fault_every = 4}));
  choose_inputs(12);
  const fs::path gone = state_.import_files[5];
  const std::string gone_content = read_bytes(gone).value_or("");
  fs::remove(gone);
  // One try per file, so that the faulted uploads are the failed rows.
  WindowController controller(view_, state_, stand_in().config(), {}, BatchRunnerOptions{});

  controller.start_batch();
  EXPECT_TRUE(controller.batch_started());
  EXPECT_EQ(view_.batch_shown, 1);
  ASSERT_EQ(view_.rows.size(), 12U);
  EXPECT_EQ(view_.rows[0], (FakeView::Row{"文件00.txt", "等待", ""}));
  EXPECT_EQ(view_.bar_maximum, 12U);
  ASSERT_TRUE(view_.pump_until([&] { return view_.bar_value == 12; }));

  std::size_t failed = 0;
  for (const auto& row : view_.rows) {
    if (row.state == "失败") {
      ++failed;
      EXPECT_EQ(row.reason, row.name == "文件05.txt" ? "无法读取文件" : "服务没有返回结果：余额不足") << row.name;
    } else {
      EXPECT_EQ(row, (FakeView::Row{row.name, "完成", ""}));
    }
  }
  EXPECT_GE(failed, 3U);  // the missing file and every 4th upload
  EXPECT_EQ(view_.revealed.size(), failed);  // every failed row scrolled into view
  for (const std::size_t row : view_.revealed) EXPECT_EQ(view_.rows[row].state, "失败");
  EXPECT_EQ(outputs(), 12 - failed);
  EXPECT_EQ(view_.summary, "完成 " + std::to_string(12 - failed) + " 个，失败 " + std::to_string(failed) + " 个");
  EXPECT_FALSE(view_.can_stop);
  EXPECT_TRUE(view_.can_retry);

  // The file comes back and the fault goes: 重试失败 queues the failed rows' files again.
  ASSERT_TRUE(write_bytes(gone, gone_content));
  ASSERT_TRUE(stand_in().reset());
  controller.retry_failed_jobs();
  EXPECT_EQ(view_.batch_shown, 2);
  ASSERT_TRUE(view_.pump_until([&] { return view_.summary == "完成 12 个，失败 0 个"; }));
  EXPECT_EQ(stand_in().stats()->batch_requests, static_cast<long long>(failed));
  EXPECT_EQ(outputs(), 12U);
  EXPECT_FALSE(view_.can_retry);

  controller.open_save_folder();
  EXPECT_EQ(view_.opened, std::vector<std::string>{utf8_text(root_ / "out")});
  view_.open_failure = "没有文件管理器";
  controller.open_save_folder();
  EXPECT_EQ(view_.messages.back().second, "无法打开保存目录：" + utf8_text(root_ / "out") + "\n没有文件管理器");

  // A new batch replaces the rows and starts the bar afresh.
  choose_inputs(5);
  controller.start_batch();
  EXPECT_EQ(view_.rows.size(), 5U);
  EXPECT_EQ(view_.bar_maximum, 5U);
  ASSERT_TRUE(view_.pump_until([&] { return view_.summary == "完成 5 个，失败 0 个"; }));
}

TEST_F(WindowControllerBatchTest, StopEndsEveryJobAndShutDownJoinsTheWorkers) {
  ASSERT_TRUE(stand_in().configure({.delay_ms = 60000}));
  choose_inputs(static_cast<int>(kMaxBatchJobs) + 4);
  WindowController controller(view_, state_, stand_in().config());
  controller.start_batch();
  EXPECT_TRUE(view_.can_stop);
  ASSERT_TRUE(view_.pump_until([&] { return stand_in().stats()->in_flight >= 8; }));

  controller.stop_batch();
  // Far above the second a stop takes: only catches jobs that do not stop.
  ASSERT_TRUE(
      view_.pump_until([&] { return view_.bar_value == view_.rows.size() && controller.batch_jobs() == 0; }, 10s));
  for (const auto& row : view_.rows) EXPECT_EQ(row.reason, "已停止") << row.name;
  EXPECT_EQ(outputs(), 0U);

  // A second batch at the stalled service, then the end of the window: every worker is
  // stopped and joined, far before the service would answer.
  controller.start_batch();
  ASSERT_TRUE(view_.pump_until([&] { return stand_in().stats()->in_flight >= 8; }));
  // One batch at a time: a third press while it runs says so and keeps its rows.
  const std::size_t shown = view_.batch_shown;
  controller.start_batch();
  EXPECT_EQ(view_.messages.back().second, "上一批文件尚未处理完毕，请等待完成或停止后再开始新的批量处理。");
  EXPECT_EQ(view_.batch_shown, shown + 1);  // its window shown again
  EXPECT_EQ(view_.rows.size(), kMaxBatchJobs + 4);
  EXPECT_TRUE(controller.shut_down());
  EXPECT_EQ(controller.batch_jobs(), 0U);
  controller.start_batch();  // after the end: nothing runs
  EXPECT_EQ(controller.batch_jobs(), 0U);
  EXPECT_EQ(outputs(), 0U);
}

// A save folder that holds the files asks before writing over them; 否 starts nothing. A close
// during the batch asks too; 否 keeps the window and the batch.
TEST_F(WindowControllerBatchTest, QuestionsBeforeOverwritingAndBeforeClosingDuringABatch) {
  ASSERT_TRUE(stand_in().configure({.delay_ms = 60000}));
  choose_inputs(3);
  state_.save_directory = root_ / "in" / ".";  // the files' own folder, written another way
  const std::string first = read_bytes(state_.import_files[0]).value_or("");
  WindowController controller(view_, state_, stand_in().config());

  view_.replies = {false};
  controller.start_batch();
  EXPECT_EQ(view_.questions, std::vector<std::string>{"保存目录中有原文件，处理结果将覆盖原文件。继续吗？"});
  EXPECT_FALSE(controller.batch_started());
  EXPECT_EQ(view_.batch_shown, 0);

  view_.replies = {true};
  controller.start_batch();
  EXPECT_EQ(view_.questions.size(), 2U);
  EXPECT_TRUE(controller.batch_started());
  ASSERT_TRUE(view_.pump_until([&] { return stand_in().stats()->batch_requests == 3; }));

  view_.replies = {false, true};
  EXPECT_FALSE(controller.request_close());
  EXPECT_EQ(view_.questions.back(), "批量处理尚未完成，确定要停止并退出吗？");
  EXPECT_EQ(controller.batch_jobs(), 3U);  // 否: the batch goes on
  EXPECT_TRUE(controller.request_close());
  EXPECT_EQ(view_.questions.size(), 4U);
  EXPECT_TRUE(controller.shut_down());
  EXPECT_EQ(read_bytes(state_.import_files[0]).value_or(""), first);  // nothing written over
}

// The window's batch retries as the CLI does (two retries, from half a second): a failed try
// leaves its row 重试中 until the next try, which ends it.
TEST_F(WindowControllerBatchTest, ARetriedFileReadsRetryingUntilItsNextTry) {
  const RetryPolicy policy = window_batch_options().retry;
  EXPECT_EQ(policy.attempts, 3);
  EXPECT_EQ(policy.pause_before(2), std::chrono::milliseconds(500));
  EXPECT_EQ(policy.pause_before(3), std::chrono::milliseconds(1000));
  ASSERT_TRUE(stand_in().configure({.fault = "empty_str", .fault_at = {1}}));
  choose_inputs(1);
  WindowController controller(view_, state_, stand_in().config());
  controller.start_batch();
  ASSERT_TRUE(view_.pump_until([&] { return view_.summary == "完成 1 个，失败 0 个"; }));
  EXPECT_EQ(view_.row_states_seen, (std::vector<std::string>{"处理中", "重试中", "处理中", "完成"}));
  EXPECT_TRUE(view_.revealed.empty());
  EXPECT_EQ(stand_in().stats()->batch_requests, 2);
}

}  // namespace
}  // namespace kestrin::session

// The window's clicks and keys, the single run's worker and the batch runner.
#include "session/window_controller.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "http/http_request.h"
#include "rewrite/files.h"
#include "session/site_text.h"
#include "session/wording.h"
#include "text/codecs.h"
#include "text/gbk_losses.h"
#include "text/utf8.h"
#include "text/shown_text.h"
#include "text/text_ops.h"

namespace kestrin::session {

std::string files_chosen_line(std::size_t count) { return "已选择" + std::to_string(count) + "个文件"; }

std::string gbk_loss_question(std::size_t count) {
  return "有" + std::to_string(count) + "个字符无法用GBK表示，将以“?”代替。继续吗？";
}

std::size_t batch_gbk_losses(const std::vector<std::filesystem::path>& files, std::size_t max_bytes) {
  std::size_t lost = 0;
  std::string content;
  for (const auto& file : files) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > max_bytes || !std::filesystem::is_regular_file(file, ec)) continue;
    std::ifstream in(file, std::ios::binary);
    content.assign(static_cast<std::size_t>(size), '\0');
    if (!in.read(content.data(), static_cast<std::streamsize>(size))) continue;
    content.resize(static_cast<std::size_t>(in.gcount()));
    // A GBK file goes up as it is and comes back as GBK: only UTF-8 text can lose anything.
    if (first_invalid_utf8(content) != std::string_view::npos) continue;
    lost += gbk_losses_of_utf8(content).count;
  }
  return lost;
}

BatchRunnerOptions window_batch_options() {
  BatchRunnerOptions options;
  options.retry = default_retry_policy();
  return options;
}

namespace {

// A folder as it compares: its links and "." and ".." resolved as far as it exists, without
// a trailing separator.
std::filesystem::path comparable(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
  if (ec) resolved = folder;
  resolved = resolved.lexically_normal();
  if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
  return resolved;
}

// True when `folder` is the folder that holds one of `files`, so that a result would be
// written over it.
bool holds_any(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files) {
  const std::filesystem::path target = comparable(folder);
  for (const auto& file : files) {
    if (comparable(file.parent_path()) == target) return true;
  }
  return false;
}

}  // namespace

WindowController::WindowController(WindowView& view, AppState& state, Config config, Rewriter rewriter,
                                   BatchRunnerOptions batch_options, SettingsStore* settings,
                                   std::string history_path)
    : view_(view),
      state_(state),
      config_(std::move(config)),
      rewriter_(std::move(rewriter)),
      batch_options_(batch_options),
      own_settings_(settings == nullptr ? std::make_unique<MemorySettings>() : nullptr),
      settings_(settings == nullptr ? own_settings_.get() : settings),
      remembered_(read_choices(*settings_)),
      history_path_(std::move(history_path)) {
  if (!rewriter_) {
    // Each pass as it starts is shown in 编辑框4, through a call posted to the window.
    // The worker reads run_config_, which changes only while no run goes on.
    rewriter_ = [this, alive = alive_](const Text& article, int passes, std::stop_token stop) {
      return rewrite_article(article, passes, run_config_, std::move(stop), [this, alive, passes](int pass) {
        view_.post([this, alive, pass, passes] {
          if (*alive && run_.busy()) view_.write_box(Box::check, utf8_to_gbk(Utf8Text(run_progress_line(pass, passes))));
        });
      });
    };
  }
}

WindowController::~WindowController() { (void)shut_down(); }

void WindowController::window_built() {
  if (!remembered_.passes.empty()) view_.write_box(Box::passes, Text(remembered_.passes));
  settings_form_ = read_settings_form(*settings_);
  view_.show_settings_form(settings_form_);
  apply_settings(settings_form_);
}

void WindowController::remember(std::string_view key, std::string_view value) {
  // A store that refuses keeps nothing; the window works on without it.
  (void)settings_->write(key, value);
}

void WindowController::remember_passes() {
  std::string passes(view_.read_box(Box::passes).view());
  if (passes == remembered_.passes) return;  // kept already: the store is not written again
  remember(kPassesKey, passes);
  remembered_.passes = std::move(passes);
}

bool WindowController::accepts_gbk_loss(std::size_t lost) {
  return lost == 0 || view_.ask(kMessageTitle, gbk_loss_question(lost));
}

void WindowController::press_main_button() {
  if (!run_.busy() && !shut_down_.has_value()) {
    if (!accepts_gbk_loss(gbk_losses_of_utf8(view_.read_box_utf8(Box::article)).count)) return;
    if (text_to_int(view_.read_box(Box::passes)) > 0) remember_passes();
  }
  take_run_action(run_.press_main_button());
}

void WindowController::press_escape() { take_run_action(run_.press_escape()); }

bool WindowController::request_close() {
  if (batch_.active() && batch_jobs() > 0 && !view_.ask(kMessageTitle, kCloseDuringBatchQuestion)) return false;
  const RunSession::Action action = run_.request_close();
  if (action == RunSession::Action::close) {
    if (text_to_int(view_.read_box(Box::passes)) > 0) remember_passes();
    return true;
  }
  take_run_action(action);
  return false;
}

void WindowController::take_run_action(RunSession::Action action) {
  if (shut_down_.has_value()) return;  // the window is going: nothing starts any more
  show_main_button();
  switch (action) {
    case RunSession::Action::none:
      return;
    case RunSession::Action::stop:
      run_stop_.request_stop();
      return;
    case RunSession::Action::close:
      view_.close_window();
      return;
    case RunSession::Action::start:
      start_run();
      return;
  }
}

void WindowController::start_run() {
  view_.write_box(Box::output, Text());
  view_.write_box(Box::check, Text());  // the last run's check data goes; the passes show here
  Text article = view_.read_box(Box::article);
  const int passes = text_to_int(view_.read_box(Box::passes));
  run_config_ = config_;
  run_started_ms_ = wall_clock_ms();
  run_article_ = gbk_to_utf8(article).str();
  run_passes_ = passes;
  view_.set_running(true);
  run_stop_ = std::stop_source();
  try {
    worker_ = std::thread([this, article = std::move(article), passes, rewriter = rewriter_,
                           stop = run_stop_.get_token(), alive = alive_] {
      RewriteResult result;
      try {
        result = rewriter(article, passes, stop);
      } catch (...) {  // out of memory on the way
        result = run_not_carried_out("out of memory");
      }
      http_release_thread_connections();  // while the thread is whole (see http_request.h)
      // The controller outlives this thread: shut_down stops and joins it.
      view_.post([this, alive, result = std::move(result)] {
        if (*alive) finish_rewrite(result);
      });
    });
  } catch (const std::system_error&) {
    finish_rewrite(run_not_carried_out("no thread to run on"));
  }
}

void WindowController::finish_rewrite(const RewriteResult& result) {
  if (worker_.joinable()) worker_.join();
  const RunSession::Action action = run_.finish(result);
  view_.write_box(Box::check, run_.check_box());
  view_.write_box(Box::output, run_.output_box());
  view_.set_running(false);
  show_main_button();
  if (run_passes_ > 0) record_run(result);
  view_.run_finished();
  if (action == RunSession::Action::close) view_.close_window();
}

void WindowController::show_main_button() { view_.set_main_button_caption(run_.main_button_label()); }

void WindowController::import_batch_files() {
  std::error_code ec;
  const bool last_there = !remembered_.import_folder.empty() && std::filesystem::is_directory(remembered_.import_folder, ec);
  ChosenFiles chosen = view_.choose_files(kImportTitle, last_there ? remembered_.import_folder : view_.documents_folder());
  // Every import starts afresh: the old list goes, whatever the dialog gave.
  state_.import_files = std::move(chosen.files);
  if (!state_.import_files.empty()) {
    remembered_.import_folder = state_.import_files.front().parent_path();
    remember(kImportFolderKey, folder_value(remembered_.import_folder));
  }
  view_.write_box(Box::check, utf8_to_gbk(Utf8Text(files_chosen_line(state_.import_files.size()))));
  if (!chosen.failure.empty()) view_.show_message(kMessageTitle, escape_controls(chosen.failure));
}

void WindowController::choose_save_directory() {
  const std::filesystem::path start = !state_.save_directory.empty() ? state_.save_directory : remembered_.save_folder;
  ChosenFolder chosen = view_.choose_folder(kFolderInstruction, start);
  state_.save_directory = std::move(chosen.folder);
  if (!state_.save_directory.empty()) {
    remembered_.save_folder = state_.save_directory;
    remember(kSaveFolderKey, folder_value(remembered_.save_folder));
  }
  if (!chosen.failure.empty()) view_.show_message(kMessageTitle, escape_controls(chosen.failure));
}

bool WindowController::ensure_runner() {
  if (batch_runner_ != nullptr) return true;
  // The runner reports from its worker threads; each report is posted to the window's thread
  // and fed to the session there. The runner ends before the controller, so its reports stop
  // first; a report posted before then and run afterwards finds `alive` false.
  const std::shared_ptr<bool> alive = alive_;
  BatchRunner::Callbacks callbacks{
      .done =
          [this, alive](const std::filesystem::path& file, BatchOutcome outcome) {
            view_.post([this, alive, file, outcome = std::move(outcome)] {
              if (*alive) job_ended(file, outcome);
            });
          },
      .started =
          [this, alive](const std::filesystem::path& file) {
            view_.post([this, alive, file] {
              if (*alive) job_started(file);
            });
          },
      .retrying =
          [this, alive](const std::filesystem::path& file, const BatchOutcome&, std::chrono::milliseconds) {
            view_.post([this, alive, file] {
              if (*alive) job_retrying(file);
            });
          },
  };
  batch_runner_ = std::make_unique<BatchRunner>(config_, std::move(callbacks), batch_options_);
  return true;
}

void WindowController::start_batch() {
  if (shut_down_.has_value()) return;
  if (state_.save_directory.empty()) {
    view_.show_message(kMessageTitle, kNoSaveFolder);
    return;
  }
  if (state_.import_files.empty()) return;
  // One batch at a time: until every row of the last one has ended. Its runner may still be
  // tidying up jobs whose reports have all arrived; those take no part in the next batch.
  if (batch_.active()) {
    view_.show_message(kMessageTitle, kBatchStillRunning);
    view_.show_batch(BatchProgress(batch_));
    return;
  }
  if (holds_any(state_.save_directory, state_.import_files) && !view_.ask(kMessageTitle, kOverwriteQuestion)) return;
  if (const files::FileOutcome writable = files::check_writable(state_.save_directory); !writable.ok) {
    view_.show_message(kMessageTitle, std::string(kFolderNotWritable) + escape_controls(writable.detail));
    return;
  }
  if (!accepts_gbk_loss(batch_gbk_losses(state_.import_files, config_.max_input_bytes))) return;
  // A runner made before the 设置 page changed is made anew, now that it has no jobs.
  if (config_changed_ && batch_runner_ != nullptr) {
    (void)batch_runner_->shut_down(kShutdownWait);
    batch_runner_.reset();
  }
  config_changed_ = false;
  batch_started_ms_ = wall_clock_ms();
  // The runner takes its own copies; the jobs never see AppState.
  try {
    (void)ensure_runner();
    batch_started_ = true;
    batch_runner_->start(state_.import_files, state_.save_directory);
  } catch (const std::exception& error) {  // out of memory or threads: no job was queued
    view_.show_message(kMessageTitle, std::string(kBatchNotStarted) + escape_controls(std::string_view(error.what())));
    return;
  }
  // The reports come as posted calls, after this: the rows are there for them.
  batch_.replace(state_.import_files, state_.save_directory);
  view_.show_batch(BatchProgress(batch_));
}

void WindowController::job_started(const std::filesystem::path& file) {
  if (const auto row = batch_.job_started(file); row.has_value()) {
    view_.show_batch_row(BatchProgress(batch_), *row);
    view_.batch_row_shown();
  }
}

void WindowController::job_ended(const std::filesystem::path& file, const BatchOutcome& outcome) {
  if (const auto row = batch_.job_ended(file, outcome); row.has_value()) {
    view_.show_batch_row(BatchProgress(batch_), *row);
    if (!outcome.written()) view_.reveal_batch_row(*row);  // a failure is never out of sight
    view_.batch_row_shown();
    if (!batch_.active()) record_batch();
  }
}

void WindowController::job_retrying(const std::filesystem::path& file) {
  if (const auto row = batch_.job_retrying(file); row.has_value()) {
    view_.show_batch_row(BatchProgress(batch_), *row);
    view_.batch_row_shown();
  }
}

void WindowController::stop_batch() {
  if (batch_runner_ != nullptr) batch_runner_->stop();
}

void WindowController::retry_failed_jobs() {
  if (batch_runner_ == nullptr || shut_down_.has_value()) return;
  const std::vector<BatchJobs> again = batch_.retry_failed();
  try {
    for (const BatchJobs& jobs : again) batch_runner_->start(jobs.files, jobs.folder);
  } catch (const std::exception& error) {  // out of memory: the rows not queued stay waiting
    view_.show_message(kMessageTitle, std::string(kBatchNotStarted) + escape_controls(std::string_view(error.what())));
  }
  view_.show_batch(BatchProgress(batch_));
}

void WindowController::open_save_folder() {
  const std::filesystem::path folder = batch_.save_folder();
  if (folder.empty()) return;
  const std::string failure = view_.open_folder(folder);
  if (failure.empty()) return;
  const std::u8string name = folder.u8string();
  view_.show_message(kMessageTitle, std::string(kFolderNotOpened) +
                                        escape_controls(std::string(name.begin(), name.end())) +
                                        "\n" + escape_controls(failure));
}

void WindowController::open_product_site() {
  const std::string url = product_site_url(config_.endpoints.site_host.str(), "/");
  const std::string failure = view_.open_url(url);
  if (!failure.empty()) view_.show_message(kMessageTitle, std::string(kSiteNotOpened) + escape_controls(url) + "\n" + escape_controls(failure));
}

std::size_t WindowController::batch_jobs() const {
  return batch_runner_ != nullptr ? batch_runner_->unfinished() : 0;
}

bool WindowController::shut_down(std::chrono::milliseconds wait) {
  if (shut_down_.has_value()) return *shut_down_;
  *alive_ = false;
  // A run stops within a second of being asked; its worker is joined whatever it takes. A
  // proxy test ends within its own time-out.
  run_stop_.request_stop();
  if (worker_.joinable()) worker_.join();
  if (proxy_probe_.joinable()) proxy_probe_.join();
  bool joined = true;
  if (batch_runner_ != nullptr) {
    joined = batch_runner_->shut_down(wait);
    batch_runner_.reset();
  }
  shut_down_ = joined;
  return joined;
}

void end_process_now(int status) {
  // A worker still writing an output leaves no temporary beside it.
  files::remove_temporaries_for_exit();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace kestrin::session

// The 设置 and 历史记录 pages of the window controller: the proxy and history choices, the
// proxy test, and the history of runs (recording, listing, searching, restoring, removing).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "rewrite/keywords.h"
#include "rewrite/similarity.h"
#include "session/comparison.h"
#include "session/site_text.h"
#include "session/window_controller.h"
#include "session/wording.h"
#include "text/codecs.h"
#include "text/shown_text.h"
#include "text/text_ops.h"

namespace kestrin::session {
namespace {

// How many runs the list shows at most.
constexpr std::size_t kListedRuns = 500;

// Turns a mode into the text stored under kProxyModeKey, the reverse of what read_settings_form
// reads. ProxyMode::system leaves the switch, and so does any value outside the three listed, so
// both are stored as "system".
std::string_view mode_value(ProxyMode mode) {
  switch (mode) {
    case ProxyMode::none: return "none";
    case ProxyMode::manual: return "manual";
    case ProxyMode::system: break;
  }
  return "system";
}

// 1 to kMaxHistoryCap, as typed (ASCII digits); 0 for anything else.
std::size_t cap_of(std::string_view text) {
  if (text.empty() || text.size() > 6) return 0;
  std::size_t cap = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    cap = cap * 10 + static_cast<std::size_t>(c - '0');
  }
  return cap <= kMaxHistoryCap ? cap : 0;
}

// A failed outcome with a reason reads "失败：" followed by that reason. An empty reason leaves just
// "失败", which is how history_row always shows failed runs, since it passes no reason.
std::string outcome_words(history::Outcome outcome, std::string_view failure) {
  switch (outcome) {
    case history::Outcome::done: return "完成";
    case history::Outcome::stopped: return "已停止";
    case history::Outcome::failed: break;
  }
  return failure.empty() ? std::string("失败") : "失败：" + std::string(failure);
}

}  // namespace

// The history stores times as whole milliseconds since the system clock's epoch, and history_row
// divides them back into seconds.
std::int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SettingsForm read_settings_form(const SettingsStore& store) {
  SettingsForm form;
  // The default cap is set first and replaced only by a stored cap that cap_of accepts. A stored
  // "0" or "abc" keeps kDefaultMaxRuns.
  form.history_cap = std::to_string(history::kDefaultMaxRuns);
  if (const auto mode = store.read(kProxyModeKey)) {
    // Any stored mode text other than these two leaves the form's own default mode.
    if (*mode == "none") form.proxy_mode = ProxyMode::none;
    if (*mode == "manual") form.proxy_mode = ProxyMode::manual;
  }
  if (auto address = store.read(kProxyAddressKey)) form.proxy_address = std::move(*address);
  // Only the exact text "0" turns history off; a missing key or any other text keeps it on.
  if (const auto keep = store.read(kKeepHistoryKey)) form.keep_history = *keep != "0";
  if (const auto cap = store.read(kHistoryCapKey); cap && cap_of(*cap) > 0) form.history_cap = *cap;
  // A stored keyword list longer than kMaxKeywordsText is dropped whole, not cut.
  if (auto keywords = store.read(kKeywordsKey); keywords && keywords->size() <= kMaxKeywordsText) {
    form.keywords = std::move(*keywords);
  }
  // A manual choice whose address no longer reads as one falls back to the system's proxy.
  if (form.proxy_mode == ProxyMode::manual && !parse_proxy_address(form.proxy_address).ok()) {
    form.proxy_mode = ProxyMode::system;
  }
  return form;
}

HistoryListRow history_row(const history::Entry& entry) {
  HistoryListRow row;
  row.id = entry.id;
  // Integer division truncates toward zero, so 90061500 ms becomes 90061 s and the minute shown
  // ignores the remainder.
  const std::time_t seconds = static_cast<std::time_t>(entry.started_ms / 1000);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char time[32] = {};
  std::strftime(time, sizeof time, "%Y-%m-%d %H:%M", &local);
  row.time = time;
  // One line: the preview's line breaks read as spaces.
  std::string preview = entry.preview.str();
  for (char& c : preview) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  row.preview = escape_controls(preview);
  // Batch records carry the file count in passes_asked (see record_batch), so their column reads
  // "批量 " plus done/asked instead of a pass count.
  if (entry.kind == history::Kind::batch) {
    row.passes = "批量 " + std::to_string(entry.passes_done) + "/" + std::to_string(entry.passes_asked);
  } else {
    row.passes = std::to_string(entry.passes_done) + "/" + std::to_string(entry.passes_asked);
  }
  row.outcome = outcome_words(entry.outcome, {});
  // A negative estimate means the record has none, and the row's estimate is then left as the row
  // type's default.
  if (entry.estimate >= 0) row.estimate = std::to_string(entry.estimate) + "%";
  return row;
}

// Copies the taken form into config_. config_changed_ is set only when the proxy or the keyword
// list really differs from what config_ already holds, so re-applying the same form leaves the
// flag alone.
void WindowController::apply_settings(const SettingsForm& form) {
  ProxyChoice choice;
  choice.mode = form.proxy_mode;
  // The address counts only in manual mode. Switching between system and none with an address
  // typed therefore compares equal on the address and changes only the mode.
  if (form.proxy_mode == ProxyMode::manual) choice.address = form.proxy_address;
  if (choice.mode != config_.proxy.mode || choice.address != config_.proxy.address) {
    config_.proxy = choice;
    config_changed_ = true;
  }
  // The raw text is split and filtered first, so two texts differing only in blanks, repeats or
  // empty lines yield the same list and mark nothing changed.
  if (std::vector<Utf8Text> keywords = usable_keywords(keywords_from_file_text(form.keywords));
      keywords != config_.keywords) {
    config_.keywords = std::move(keywords);
    config_changed_ = true;
  }
  // settings_form_ becomes the baseline the next settings_changed reverts to and compares against;
  // history_store also reads its cap.
  settings_form_ = form;
}

void WindowController::settings_changed() {
  if (shut_down_.has_value()) return;
  SettingsForm form = view_.read_settings_form();
  // What is taken of the form: all of it but a manual proxy whose address does not read as
  // one, for which the proxy taken before stays. Typing goes on; the address is taken once it
  // reads as one. A refused address is said once, not again at each change of another control
  // while it stands.
  bool proxy_refused = false;
  if (form.proxy_mode == ProxyMode::manual) {
    const ProxyAddressCheck check = parse_proxy_address(form.proxy_address);
    proxy_refused = !check.ok();
    // An empty address is never said. An address equal to the last refused one is not said again,
    // so changing another control while it stands stays quiet. Each new malformed text is said.
    if (proxy_refused && !form.proxy_address.empty() && form.proxy_address != refused_proxy_address_) {
      view_.show_message(kMessageTitle, std::string(kBadProxyAddress) + check.problem.chinese);
    }
  }
  // Cleared once the address reads as one or the mode is not manual, so coming back to the same
  // bad address later is said again.
  refused_proxy_address_ = proxy_refused ? form.proxy_address : std::string();
  // A refused cap is said, replaced by the one taken before and shown again, so the page does not
  // keep the bad text.
  if (cap_of(form.history_cap) == 0) {
    view_.show_message(kMessageTitle, kBadHistoryCap);
    form.history_cap = settings_form_.history_cap;
    view_.show_settings_form(form);
  }
  if (form.keywords.size() > kMaxKeywordsText) {
    view_.show_message(kMessageTitle, kKeywordsTooLong);
    form.keywords = settings_form_.keywords;
    view_.show_settings_form(form);
  }
  // The proxy part reverts only after the checks above, so the cap and keyword checks still act on
  // this form.
  if (proxy_refused) {
    form.proxy_mode = settings_form_.proxy_mode;
    form.proxy_address = settings_form_.proxy_address;
  }
  // A copy is needed because apply_settings overwrites settings_form_. The writes below store only
  // the keys whose values changed.
  const SettingsForm before = settings_form_;
  apply_settings(form);
  if (form.proxy_mode != before.proxy_mode) remember(kProxyModeKey, mode_value(form.proxy_mode));
  if (form.proxy_address != before.proxy_address) remember(kProxyAddressKey, form.proxy_address);
  if (form.keep_history != before.keep_history) remember(kKeepHistoryKey, form.keep_history ? "1" : "0");
  if (form.keywords != before.keywords) remember(kKeywordsKey, form.keywords);
  if (form.history_cap != before.history_cap) {
    remember(kHistoryCapKey, form.history_cap);
    // Dropping the open store makes the next history_store call open it again with the new cap.
    history_.reset();  // opened again with the new cap
  }
}

void WindowController::test_proxy() {
  // One probe at a time: proxy_probe_ stays joinable until the posted result joins it on the
  // window's thread.
  if (shut_down_.has_value() || proxy_probe_.joinable()) return;
  const SettingsForm form = view_.read_settings_form();
  // The probe uses the proxy chosen on the page even when that choice was not taken, leaving
  // config_ as it is.
  Config probe_config = config_;
  probe_config.proxy.mode = form.proxy_mode;
  probe_config.proxy.address = form.proxy_mode == ProxyMode::manual ? form.proxy_address : std::string();
  if (form.proxy_mode == ProxyMode::manual) {
    const ProxyAddressCheck check = parse_proxy_address(form.proxy_address);
    if (!check.ok()) {
      view_.show_message(kMessageTitle, std::string(kBadProxyAddress) + check.problem.chinese);
      return;
    }
  }
  // A system proxy with a known problem is reported at once, without a request.
  if (form.proxy_mode == ProxyMode::system && !config_.system_proxy.problem.empty()) {
    view_.show_message(kMessageTitle, std::string(kProxyNotReached) + config_.system_proxy.problem.chinese);
    return;
  }
  const std::string url = product_site_url(config_.endpoints.site_host.str(), "/");
  const ProxyRoute route = proxy_route_of(probe_config);
  HttpLimits limits = config_.limits;
  // The probe's limits are capped: a configured 30 s connect timeout becomes 10 s, while 5 s stays
  // 5 s. The deadline is capped likewise at 15 s.
  limits.connect_timeout = std::min(limits.connect_timeout, std::chrono::milliseconds(10'000));
  limits.deadline = std::min(limits.deadline, std::chrono::milliseconds(15'000));
  try {
    // The thread captures alive_ by value, so the flag stays readable after the controller has
    // shut down.
    proxy_probe_ = std::thread([this, alive = alive_, url, route, limits] {
      const ProxyProbe probe = probe_through_proxy(Text(url), route, limits);
      http_release_thread_connections();
      view_.post([this, alive, url, probe] {
        // After shut_down the flag is false and the posted call does nothing, not even the join.
        if (!*alive) return;
        if (proxy_probe_.joinable()) proxy_probe_.join();
        if (probe.reached()) {
          view_.show_message(kMessageTitle, std::string(kProxyReached) + escape_controls(url) + "（HTTP " +
                                                std::to_string(probe.status) + "）");
        } else {
          view_.show_message(kMessageTitle, std::string(kProxyNotReached) +
                                                std::string(failure_wording(failure_from_http(probe.error))) + "\n" +
                                                escape_controls(probe.message));
        }
      });
    });
  } catch (const std::system_error&) {
    view_.show_message(kMessageTitle, std::string(kProxyNotReached) + "no thread to run on");
  }
}

history::HistoryStore* WindowController::history_store(bool for_saving) {
  if (history_path_.empty()) return nullptr;
  // A store that never opened or failed to open is opened again on every call, so a later call can
  // succeed after a passing fault.
  if (!history_.has_value() || !history_->ok()) {
    history::Limits limits;
    // The cap comes from the taken form, falling back to the default when the form's text does not
    // parse.
    limits.max_runs = cap_of(settings_form_.history_cap) > 0 ? cap_of(settings_form_.history_cap) : history::kDefaultMaxRuns;
    history_.emplace(history::HistoryStore::open(history_path_, limits));
  }
  if (!history_->ok()) {
    history_failed(for_saving ? kHistoryNotSaved : kHistoryNotRead, history_->failure());
    return nullptr;
  }
  return &*history_;
}

void WindowController::history_failed(std::string_view what, const history::StoreFailure& failure) {
  // Said once: a run goes on without its history, and the next runs would only repeat it.
  if (history_failure_said_) return;
  history_failure_said_ = true;
  std::string reason = history::fault_words(failure.fault);
  if (!failure.reason.empty()) reason += "（" + escape_controls(failure.reason) + "）";
  view_.show_message(kMessageTitle, std::string(what) + reason);
}

void WindowController::record_run(const RewriteResult& result) {
  if (!settings_form_.keep_history) return;
  history::HistoryStore* store = history_store(true);
  if (store == nullptr) return;
  history::RunRecord run;
  run.started_ms = run_started_ms_;
  run.ended_ms = wall_clock_ms();
  run.host = config_.endpoints.primary_host.str();
  run.passes_asked = run_passes_;
  run.passes_done = result.passes_done;
  run.input = Utf8Text(run_article_);
  // The run's output and check box hold GBK text; the history keeps UTF-8, and restore_history_run
  // converts back.
  run.output = gbk_to_utf8(result.output);
  run.check = gbk_to_utf8(run_.check_box());
  // Without output the record keeps its default estimate, which history_row shows as no estimate
  // when negative.
  if (!run.output.empty()) run.estimate = novelty_percent(run.input.view(), run.output.view());
  if (result.ok()) {
    run.outcome = history::Outcome::done;
  } else if (result.outcome.failure == Failure::stopped) {
    run.outcome = history::Outcome::stopped;
  } else {
    run.outcome = history::Outcome::failed;
    run.failure = Utf8Text(failure_reason(result.outcome));
  }
  if (const auto recorded = store->record_run(run); !recorded.ok()) history_failed(kHistoryNotSaved, recorded.failure);
}

void WindowController::record_batch() {
  if (!settings_form_.keep_history || batch_.rows().empty()) return;
  history::HistoryStore* store = history_store(true);
  if (store == nullptr) return;
  history::BatchRecord batch;
  batch.started_ms = batch_started_ms_;
  batch.ended_ms = wall_clock_ms();
  batch.host = config_.endpoints.batch_host.str();
  batch.folder = Utf8Text(folder_value(batch_.save_folder()));
  for (const BatchRow& row : batch_.rows()) {
    history::BatchFile file;
    file.path = Utf8Text(folder_value(row.file));
    // Every row not done is recorded as failed, stopped and unfinished rows included.
    file.outcome = row.state == RowState::done ? history::Outcome::done : history::Outcome::failed;
    file.failure = Utf8Text(row.reason);
    batch.files.push_back(std::move(file));
  }
  // The file count goes into passes_asked, which history_row then shows after "批量 ".
  batch.passes_asked = static_cast<int>(batch.files.size());
  batch.outcome = batch_.failed() == 0 ? history::Outcome::done : history::Outcome::failed;
  if (const auto recorded = store->record_batch(batch); !recorded.ok()) history_failed(kHistoryNotSaved, recorded.failure);
}

void WindowController::refresh_history() {
  history::HistoryStore* store = history_store(false);
  if (store == nullptr) {
    // No history path reads differently from a store that cannot be opened.
    view_.show_history({}, history_path_.empty() ? "没有历史记录" : "历史记录无法读取");
    return;
  }
  const std::string search = view_.read_history_search();
  // A search box holding only blanks lists every run, as an empty one does.
  const bool blank = search.find_first_not_of(" \t\r\n") == std::string::npos;
  const auto found = blank ? store->list(kListedRuns) : store->search(search, kListedRuns);
  if (!found.ok()) {
    view_.show_history({}, std::string(kHistoryNotRead) + history::fault_words(found.failure.fault));
    return;
  }
  std::vector<HistoryListRow> rows;
  rows.reserve(found.value.size());
  for (const history::Entry& entry : found.value) rows.push_back(history_row(entry));
  view_.show_history(rows, "共" + std::to_string(rows.size()) + "条");
}

std::optional<history::StoredRun> WindowController::selected_stored_run() {
  const std::optional<std::int64_t> id = view_.selected_history_run();
  // No selection is said here; a store that cannot be opened was already said, at most once, by
  // history_store.
  if (!id) {
    view_.show_message(kMessageTitle, kNoRunSelected);
    return std::nullopt;
  }
  history::HistoryStore* store = history_store(false);
  if (store == nullptr) return std::nullopt;
  auto stored = store->get(*id);
  if (!stored.ok()) {
    view_.show_message(kMessageTitle, std::string(kHistoryNotRead) + history::fault_words(stored.failure.fault));
    return std::nullopt;
  }
  return std::move(stored.value);
}

void WindowController::restore_history_run() {
  // Ignored during a run so the boxes the run writes to are not overwritten; nothing is said.
  if (run_.busy()) return;
  const std::optional<history::StoredRun> stored = selected_stored_run();
  if (!stored) return;
  if (stored->kind != history::Kind::run) {
    view_.show_message(kMessageTitle, kBatchNotRestored);
    return;
  }
  const history::RunRecord& run = stored->run;
  // The history keeps UTF-8 while the boxes take GBK text, so characters GBK lacks do not come
  // back as stored.
  view_.write_box(Box::article, utf8_to_gbk(run.input));
  view_.write_box(Box::passes, Text(std::to_string(run.passes_asked)));
  view_.write_box(Box::output, utf8_to_gbk(run.output));
  view_.write_box(Box::check, utf8_to_gbk(run.check));
  view_.show_page(layout::Page::rewrite);
}

void WindowController::compare_history_run() {
  const std::optional<history::StoredRun> stored = selected_stored_run();
  if (!stored) return;
  if (stored->kind != history::Kind::run) {
    view_.show_message(kMessageTitle, kBatchNotCompared);
    return;
  }
  if (stored->run.output.empty()) {
    view_.show_message(kMessageTitle, kRunWithoutOutput);
    return;
  }
  view_.show_comparison(make_comparison(stored->run.input.view(), stored->run.output.view()));
}

void WindowController::show_output_changes() {
  if (shut_down_.has_value()) return;
  const std::string output = view_.read_box_utf8(Box::output);
  // Output holding only blanks counts as empty.
  if (output.find_first_not_of(" \t\r\n") == std::string::npos) {
    view_.show_message(kMessageTitle, kOutputBoxEmpty);
    return;
  }
  // The article box is read as it stands now, which may differ from the input that produced the
  // output.
  view_.show_comparison(make_comparison(view_.read_box_utf8(Box::article), output));
}

void WindowController::delete_history_run() {
  const std::optional<std::int64_t> id = view_.selected_history_run();
  if (!id) {
    view_.show_message(kMessageTitle, kNoRunSelected);
    return;
  }
  history::HistoryStore* store = history_store(false);
  if (store == nullptr) return;
  // A run already gone (not_found) is not an error; the list is refreshed either way.
  if (const history::StoreFailure removed = store->remove(*id); !removed.ok() && removed.fault != history::Fault::not_found) {
    view_.show_message(kMessageTitle, std::string(kHistoryNotSaved) + history::fault_words(removed.fault));
  }
  refresh_history();
}

void WindowController::clear_history() {
  // The question comes before the store is opened, so 否 leaves everything untouched.
  if (!view_.ask(kMessageTitle, kClearHistoryQuestion)) return;
  history::HistoryStore* store = history_store(false);
  if (store == nullptr) return;
  if (const history::StoreFailure cleared = store->clear(); !cleared.ok()) {
    view_.show_message(kMessageTitle, std::string(kHistoryNotSaved) + history::fault_words(cleared.fault));
  }
  refresh_history();
}

}  // namespace kestrin::session

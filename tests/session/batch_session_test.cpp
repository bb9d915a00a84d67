// The batch rows: states from the runner's reports, counts, summary and retry.
#include "session/batch_session.h"

#include <gtest/gtest.h>

namespace kestrin::session {
namespace {

namespace fs = std::filesystem;

// Gives a BatchOutcome with only its failure set and every other field at its default; the row
// states and reasons these tests check follow from that failure.
BatchOutcome outcome(Failure failure) {
  BatchOutcome result;
  result.failure = failure;
  return result;
}

TEST(BatchSessionTest, ARowShowsItsNameWithControlsEscaped) {
  BatchSession batch;
  // The name holds ESC, BEL, a line feed and the C1 control U+009B; the row shows each one as a
  // backslash escape (BEL as \x07, the line feed as \n) and leaves the other characters as they
  // are.
  const fs::path file(u8"/in/a\x1b]0;t\a\n\u009b2J.txt");
  batch.queue({file}, "/out");
  EXPECT_EQ(batch.rows()[0].name, "a\\x1b]0;t\\x07\\n\\x9b2J.txt");
  EXPECT_EQ(batch.job_started(file), 0u);  // the runner's reports still find the row
}

TEST(BatchSessionTest, RowsFollowTheReportsAndRetryQueuesTheFailed) {
  BatchSession batch;
  batch.queue({"/in/a.txt", fs::path(u8"/in/文章.txt"), "/in/c.txt"}, "/out");
  ASSERT_EQ(batch.rows().size(), 3u);
  EXPECT_EQ(batch.rows()[1].name, "文章.txt");
  EXPECT_TRUE(batch.active());

  // job_started and job_ended answer with the index of the row they moved, here row 0.
  EXPECT_EQ(batch.job_started("/in/a.txt"), 0u);
  EXPECT_EQ(batch.rows()[0].state, RowState::processing);
  EXPECT_EQ(batch.job_ended("/in/a.txt", outcome(Failure::none)), 0u);
  EXPECT_EQ(batch.job_started(fs::path(u8"/in/文章.txt")), 1u);
  EXPECT_EQ(batch.job_ended(fs::path(u8"/in/文章.txt"), outcome(Failure::reply_cut_off)), 1u);
  EXPECT_EQ(batch.rows()[1].state, RowState::failed);
  EXPECT_EQ(batch.rows()[1].reason, "服务返回的内容不完整");
  // A job dropped before it started ends its waiting row.
  EXPECT_EQ(batch.job_ended("/in/c.txt", outcome(Failure::stopped)), 2u);
  // A path that no row holds gives nullopt and leaves every count as it was.
  EXPECT_EQ(batch.job_ended("/in/unknown.txt", outcome(Failure::none)), std::nullopt);

  EXPECT_FALSE(batch.active());
  // ended counts done and failed rows alike, so 1 done plus 2 failed gives 3.
  EXPECT_EQ(batch.ended(), 3u);
  EXPECT_EQ(batch.summary_line(), "完成 1 个，失败 2 个");

  // A stopped job counts as failed, so rows 1 and 2 both go back, together under /out and in row
  // order.
  EXPECT_EQ(batch.retry_failed(), (std::vector<BatchJobs>{{"/out", {fs::path(u8"/in/文章.txt"), "/in/c.txt"}}}));
  EXPECT_EQ(batch.rows()[1].state, RowState::waiting);
  EXPECT_TRUE(batch.rows()[1].reason.empty());
  // The two retried rows are waiting again, so ended falls from 3 to 1 and the failed count falls
  // to 0.
  EXPECT_EQ(batch.ended(), 1u);
  EXPECT_EQ(batch.summary_line(), "完成 1 个，失败 0 个");
  EXPECT_TRUE(batch.retry_failed().empty());
}

TEST(BatchSessionTest, TheSameFileQueuedTwiceEndsOneRowPerReport) {
  BatchSession batch;
  batch.queue({"/in/a.txt"}, "/out");
  batch.queue({"/in/a.txt", "/in/b.txt"}, "/out");  // a second press adds its rows
  // queued counts rows with duplicates included: 1 + 2 = 3.
  EXPECT_EQ(batch.queued(), 3u);
  EXPECT_EQ(batch.job_started("/in/a.txt"), 0u);
  // Each start for the same path takes the next row that is still waiting, so the second start
  // gets row 1.
  EXPECT_EQ(batch.job_started("/in/a.txt"), 1u);
  EXPECT_EQ(batch.job_ended("/in/a.txt", outcome(Failure::none)), 0u);
  EXPECT_EQ(batch.job_ended("/in/a.txt", outcome(Failure::write_failed)), 1u);
  // Both a.txt rows have already ended, so a third report matches no row, and b.txt's row 2 stays
  // waiting.
  EXPECT_EQ(batch.job_ended("/in/a.txt", outcome(Failure::none)), std::nullopt);
  EXPECT_EQ(batch.rows()[1].reason, "无法写入保存目录");
  EXPECT_EQ(batch.rows()[2].state, RowState::waiting);
  EXPECT_EQ(row_state_label(RowState::waiting), "等待");
  EXPECT_EQ(row_state_label(RowState::processing), "处理中");
  EXPECT_EQ(row_state_label(RowState::done), "完成");
  EXPECT_EQ(row_state_label(RowState::failed), "失败");
}

// Each failed row goes back to the folder its press chose, in row order; 打开保存目录 opens
// the folder of the latest press.
TEST(BatchSessionTest, RetryKeepsEachRowsFolder) {
  BatchSession batch;
  EXPECT_EQ(batch.save_folder(), fs::path());
  batch.queue({"/in/a.txt", "/in/b.txt"}, "/first");
  batch.queue({"/in/c.txt"}, "/second");
  batch.queue({"/in/d.txt"}, "/first");
  EXPECT_EQ(batch.save_folder(), fs::path("/first"));
  EXPECT_EQ(batch.rows()[2].folder, fs::path("/second"));
  for (const char* file : {"/in/a.txt", "/in/b.txt", "/in/c.txt", "/in/d.txt"}) {
    ASSERT_TRUE(batch.job_started(file).has_value());
    ASSERT_TRUE(batch.job_ended(file, outcome(Failure::stopped)).has_value());
  }
  // Groups follow runs of adjacent rows that share one folder, so /first appears twice instead of
  // a and d being merged.
  EXPECT_EQ(batch.retry_failed(), (std::vector<BatchJobs>{{"/first", {"/in/a.txt", "/in/b.txt"}},
                                                          {"/second", {"/in/c.txt"}},
                                                          {"/first", {"/in/d.txt"}}}));
}

}  // namespace
}  // namespace kestrin::session

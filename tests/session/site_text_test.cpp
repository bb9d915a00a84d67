/*
 * Checks the fixed texts built around a host string: the usage text's CR LF lines and the line
 * that names the host, the product address, the window title's start and end, and the contact
 * line.
 */
#include "session/site_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin::session {
namespace {

TEST(SiteText, UsageTextIsSevenCrLfLinesNamingTheHost) {
  const std::string text = usage_text("127.0.0.1:8080");
  std::size_t breaks = 0;
  // Counts CR LF pairs, searching again 2 past each match; seven lines give six breaks, with none
  // at the end.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++breaks;
  EXPECT_EQ(breaks, 6u);
  EXPECT_TRUE(text.starts_with("使用说明：\r\n\r\n您只需"));
  EXPECT_FALSE(text.ends_with("\r\n"));
  EXPECT_NE(text.find("\r\n调用接口说明地址 http://127.0.0.1:8080/api/api.docx    官方网址 127.0.0.1:8080\r\n客服QQ "),
            std::string::npos);
  EXPECT_EQ(text.find('\n', 0), text.find("\r\n") + 1);  // no bare line feed before the first break
}

TEST(SiteText, TitleAndAddressesEndInTheHost) {
  EXPECT_EQ(product_site_url("www.example.com", "/gg/you.html"), "http://www.example.com/gg/you.html");
  EXPECT_TRUE(main_window_title("h:1").ends_with("官方网址：h:1"));
  EXPECT_TRUE(main_window_title("h:1").starts_with("KestrinSEO—原创内容生成软件 -"));
  EXPECT_EQ(contact_line(), "交换友情交换联系客服QQ " + std::string(kContactNumber));
}

}  // namespace
}  // namespace kestrin::session

// The window's fixed texts that name the product web host.
#include "session/site_text.h"

#include <cstddef>
#include <iterator>

namespace kestrin::session {

std::string product_site_url(std::string_view host, std::string_view path) {
  // The host and the path are joined as they stand, with no separator added, which is why the path
  // must start with "/".
  return "http://" + std::string(host) + std::string(path);
}

std::string main_window_title(std::string_view host) {
  return "KestrinSEO—原创内容生成软件 -全网独家原创算法（非近义词伪原创）适合任何行业使用 官方网址：" +
         std::string(host);
}

std::string usage_text(std::string_view host) {
  // Two of the seven lines are empty, and they make the blank lines of the page.
  const std::string lines[] = {
      "使用说明：",
      "",
      "您只需将互联网的文章复制到待原创处理区，然后进行原创处理（本站全网独家原创算法，并非是市面上的垃圾近义词替换的伪原创）",
      "本站原创处理的内容原创率在百分之95以上，而且拥有高质量的可读性，支持批量处理！同时本站支持开发者api调用处理，",
      "",
      "调用接口说明地址 " + product_site_url(host, "/api/api.docx") + "    官方网址 " + std::string(host),
      "客服QQ " + std::string(kContactNumber),
  };
  // Each later line is prefixed with CR LF, so the seven lines get six breaks and none follows the
  // last.
  std::string joined = lines[0];
  for (std::size_t i = 1; i < std::size(lines); ++i) joined += "\r\n" + lines[i];
  return joined;
}

std::string product_description() {
  return "KestrinSEO原创文章生成网是全网独家最好的原创内容生成工具，为SEO优化者免费提供高质量原创内容生成服务，"
         "快速提升搜索引擎收录和关键词排名，SEO网站优化首选的站长工具，100%原创内容生成而并非伪原创（非近义词）处理，"
         "相关性原创文章一键生成，让天下再也没有难写的原创文章！";
}

std::string contact_line() { return "交换友情交换联系客服QQ " + std::string(kContactNumber); }

}  // namespace kestrin::session

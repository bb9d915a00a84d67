// The product web host and the fixed texts of the window that name it, for every front-end.
// Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrin::session {

// The contact number shown on the usage page and the links page (a placeholder until the
// real one is known).
inline constexpr std::string_view kContactNumber = "12345678";

// Every text here that names the product web host takes it as `host`: a host name or
// "host:port", as the configuration holds it (Endpoints::site_host).

// "http://" + host + path, for a path that starts with "/".
[[nodiscard]] std::string product_site_url(std::string_view host, std::string_view path);

// The main window's title, ending in the product web host.
[[nodiscard]] std::string main_window_title(std::string_view host);

// The seven lines of the usage page, joined by CR LF (none after the last); the sixth names
// the interface document's address and the host.
[[nodiscard]] std::string usage_text(std::string_view host);

// The product description of the usage page.
[[nodiscard]] std::string product_description();

// The contact line of the links page.
[[nodiscard]] std::string contact_line();

}  // namespace kestrin::session

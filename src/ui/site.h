// The window's fixed texts that name the product web host, as Qt strings (the texts
// themselves are session/site_text.h, shared by every front-end).
#pragma once

#include <QString>

namespace kestrin {

// Every text here that names the product web host takes it as `host`: a host name or
// "host:port", as the configuration holds it (Endpoints::site_host).

// "http://" + host + path, for a path that starts with "/".
[[nodiscard]] QString product_site_url(const QString& host, const QString& path);

// The main window's title, ending in the product web host.
[[nodiscard]] QString main_window_title(const QString& host);

// The seven lines of the usage page, joined by "\n" (the box's own line break); the sixth
// names the interface document's address and the host.
[[nodiscard]] QString usage_text(const QString& host);

// The product description of the usage page.
[[nodiscard]] QString product_description();

// The contact line of the links page.
[[nodiscard]] QString contact_line();

}  // namespace kestrin

#pragma once
// Scripts the host injects at document start into the top frame of its own pages.

#include <string>

namespace host {

// Name of the web view's script message handler that carries page calls.
inline constexpr const char* kChannelHandler = "tessellon";
// Long text and byte arguments of a call are POSTed beside it to this path of the program's own origin,
// with the invoke key and the ticket the call names them by in these headers.
inline constexpr const char* kCallBodyPath = "/.call-body";
inline constexpr const char* kCallBodyKeyHeader = "X-Tessellon-Key";
inline constexpr const char* kCallBodyTicketHeader = "X-Tessellon-Ticket";
// A long argument is posted in pieces, in order; each but the last carries this header.
inline constexpr const char* kCallBodyMoreHeader = "X-Tessellon-More";
// Long parts of replies are fetched from this path with the ticket the reply names them by
// in the ticket header.
inline constexpr const char* kReplyPartPath = "/.reply-part";

// The page tells the host that the tooltip shown belongs to an element that moved or left
// from under the still pointer (the channel script sends it).
inline constexpr const char* kTooltipHandler = "tessellonTooltip";

// The channel (the invoke key stays inside the script's closure), event delivery, the link
// opener and the drag region, for the window `label`.
std::string channel_script(const std::string& invoke_key, const std::string& label);

// With TESSELLON_FIRST_PAINT_FILE=<file> (scripts/run sets it to take its screenshot once the
// page shows; the start-up benchmark times it), each window's page reports its first
// contentful paint, once it has reached the screen, as a line "<window label> <wall time in
// milliseconds since the epoch>" appended to that file. Without the variable nothing is
// injected or written.
inline constexpr const char* kPaintHandler = "tessellonPaint";
const char* first_paint_file();  // null when not asked for
const char* first_paint_script();
// Appends the line for `label`; ignores a time that is not a plain number.
void record_first_paint(const std::string& label, const std::string& epoch_ms);

}  // namespace host

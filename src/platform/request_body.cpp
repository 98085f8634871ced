#include "platform/request_body.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

namespace orvane {
namespace {

// Without an announced length the first read gets this much room; with one, the buffer is the
// announced size and a byte more, so that the end of the stream shows in the same read.
constexpr size_t kUnannouncedStart = 64 * 1024;
// An announced length is trusted for the first buffer up to this size; a larger body grows into
// its buffer as it arrives, so a wrong header cannot reserve memory the body never fills.
constexpr size_t kLargestPresized = 64 * 1024 * 1024;

struct BodyRead {
  GInputStream* stream;  // ours: released when the read ends
  ByteBuffer buffer;
  ByteBufferPool& pool;
  RequestBodyDone done;
};

void finish_read(std::unique_ptr<BodyRead> read, std::string error) {
  g_object_unref(read->stream);
  if (!error.empty()) read->buffer.resize(0);
  read->done(RequestBody{.bytes = std::move(read->buffer), .error = std::move(error)});
}

void on_read(GObject* source, GAsyncResult* result, gpointer data);

void read_more(std::unique_ptr<BodyRead> read) {
  ByteBuffer& buffer = read->buffer;
  GInputStream* stream = read->stream;
  unsigned char* room = buffer.data() + buffer.size();
  const size_t room_size = buffer.capacity() - buffer.size();
  g_input_stream_read_all_async(stream, room, room_size, G_PRIORITY_DEFAULT, nullptr, on_read,
                                read.release());
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  gsize count = 0;
  GError* error = nullptr;
  if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &count, &error)) {
    std::string text = error != nullptr ? error->message : "bilinmeyen hata";
    g_clear_error(&error);
    finish_read(std::move(read), "İstek gövdesi okunamadı: " + text);
    return;
  }
  ByteBuffer& buffer = read->buffer;
  buffer.resize(buffer.size() + count);
  if (buffer.size() < buffer.capacity()) {  // the stream ended before the room did
    finish_read(std::move(read), {});
    return;
  }
  // Longer than announced: carry on in a buffer twice the size.
  ByteBuffer larger = read->pool.take(buffer.capacity() * 2);
  std::memcpy(larger.data(), buffer.data(), buffer.size());
  larger.resize(buffer.size());
  buffer = std::move(larger);
  read_more(std::move(read));
}

// The bytes left in a stream that can tell (WebKit hands the body over as a stream in memory),
// found by seeking to its end and back. None when it cannot tell; false when it could not go
// back, so the body can no longer be read.
bool find_length_left(GInputStream* stream, std::optional<size_t>& length) {
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return true;
  GSeekable* seekable = G_SEEKABLE(stream);
  const goffset start = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return true;
  const goffset end = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr)) return false;
  if (end >= start) length = static_cast<size_t>(end - start);
  return true;
}

}  // namespace

std::optional<size_t> announced_length(std::optional<std::string_view> content_length) {
  if (!content_length || content_length->empty()) return std::nullopt;
  size_t value = 0;
  const char* first = content_length->data();
  const char* last = first + content_length->size();
  if (!std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

void read_request_body(WebKitURISchemeRequest* request, std::optional<size_t> length,
                       ByteBufferPool& pool, RequestBodyDone done) {
  // WebKit hands the stream over to us (transfer full): it is released when the read ends, or
  // each body would stay in memory for the life of the process.
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    done(RequestBody{});
    return;
  }
  const bool readable = length || find_length_left(stream, length);
  const size_t room = length ? std::min(*length, kLargestPresized) + 1 : kUnannouncedStart;
  auto read = std::unique_ptr<BodyRead>(new BodyRead{
      .stream = stream, .buffer = pool.take(room), .pool = pool, .done = std::move(done)});
  if (!readable) {
    finish_read(std::move(read), "İstek gövdesi okunamadı: akış başa alınamadı");
    return;
  }
  read_more(std::move(read));
}

}  // namespace orvane

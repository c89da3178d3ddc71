#include "server/http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <iterator>
#include <optional>

#include "platform/heap_trim.h"
#include "server/body_pace.h"

namespace velq {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kKeepAliveRequests = 100;
constexpr char kKeepAliveValue[] = "timeout=5, max=100";
// After a refusal the peer may still be sending the body we will not read;
// closing with unread bytes resets the connection and can destroy the answer
// in flight, so the rest is read and dropped for a moment first.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 1 << 20;
// A body this large parses into many small blocks, which the allocator keeps
// in the handler thread's arena after they are freed: while its handler runs
// they go back to the system as they are freed.
constexpr size_t kReleaseHeapAfterBodyBytes = 1 << 20;
constexpr char kNoRoomText[] =
    "The server holds as many request bodies as its memory for them allows, and none made room for this one "
    "in time; try again later.";

// The status for a head the parser gave up on.
int status_for_parse_error(const error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  return 400;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const ConnectionContext> context)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        context_(std::move(context)),
        settings_(context_->server->settings()),
        pace_(settings_) {}
  ~Connection() {
    if (wait_ticket_) context_->budget->cancel(wait_ticket_);
  }

  void start() {
    // Writes from the handler pool must never block a pool thread.
    error_code ignored;
    socket_.non_blocking(true, ignored);
    // The first request's head is due from the moment of the connect.
    begin_head();
  }

 private:
  enum class Stage { Idle, Head, Room, Body, Handler, Write, Linger };

  // Every arming invalidates the previous deadline: a timer that fired
  // while its stage was ending must not cut the next one.
  void arm(std::chrono::milliseconds after) { arm_until(Clock::now() + after); }
  void arm_until(Clock::time_point when) {
    ++deadline_;
    timed_out_ = false;
    timer_.expires_at(when);
    timer_.async_wait([self = shared_from_this(), id = deadline_](error_code ec) {
      if (ec || id != self->deadline_) return;
      self->on_deadline();
    });
  }
  void on_deadline() {
    const auto now = Clock::now();
    if (stage_ == Stage::Room) return room_window_ended(now);
    if (stage_ == Stage::Body && body_keeps_pace(now)) return next_body_window(now);
    timed_out_ = true;
    error_code ignored;
    if (stage_ == Stage::Write || stage_ == Stage::Linger)
      close();
    else
      socket_.cancel(ignored);
  }
  void disarm() {
    ++deadline_;
    timer_.cancel();
  }

  void wait_idle() {
    stage_ = Stage::Idle;
    arm(settings_.idle_timeout);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code ec) {
      if (ec) return self->close();  // idle too long, or gone
      self->begin_head();
    });
  }

  void begin_head() {
    stage_ = Stage::Head;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(settings_.max_head_bytes, UINT32_MAX)));
    parser_->body_limit(settings_.max_body_bytes);
    arm(settings_.head_timeout);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      self->on_head(ec);
    });
  }

  void on_head(error_code ec) {
    if (ec) {
      bool started = parser_->got_some() || buffer_.size() > 0;
      if (timed_out_) return started ? refuse(408) : close();
      bool malformed = ec.category() == http::make_error_code(http::error::bad_method).category() &&
                       ec != http::error::end_of_stream && ec != http::error::partial_message;
      // The peer left, or the socket failed: nobody to answer.
      if (!started || !malformed) return close();
      return refuse(status_for_parse_error(ec));
    }
    const auto& head = parser_->get();
    size_t lines = 1 + static_cast<size_t>(std::distance(head.begin(), head.end()));
    if (lines > settings_.max_head_lines) return refuse(431);

    request_ = HttpRequest();
    request_.method = std::string(head.method_string());
    auto target = head.target();
    request_.set_target(std::string_view(target.data(), target.size()));
    request_.version = head.version();
    for (const auto& field : head) request_.headers.add(std::string(field.name_string()), std::string(field.value()));
    keep_alive_ = head.version() >= 11 && head.keep_alive() && ++served_ < kKeepAliveRequests;

    GateVerdict verdict = check_request(request_, settings_.access, settings_.max_body_bytes);
    if (verdict.action == GateVerdict::Action::Refuse) {
      HttpResponse res;
      res.status = verdict.status;
      if (verdict.close_connection) keep_alive_ = false;
      return write(std::move(res));
    }
    if (parser_->is_done()) return dispatch();
    // The parser sizes the body from Content-Length as soon as it reads
    // on: the bytes are reserved before that.
    const uint64_t length = parser_->content_length().value_or(0);
    if (length > settings_.small_body_bytes) {
      auto reservation = context_->budget->try_reserve(length);
      if (!reservation) return wait_for_room(length);
      reservation_ = std::move(*reservation);
    }
    read_body(Clock::now() + settings_.body_stall_timeout);
  }

  // The body stays unread in the socket meanwhile: the client's sending
  // stalls, which costs us nothing. The wait gets the time the body itself
  // would get, and lasts while the client shows it is still there: at the
  // end of each stall window some of the body must wait for us, else its
  // place in the queue would hold back every body behind it for that long.
  void wait_for_room(uint64_t length) {
    stage_ = Stage::Room;
    const auto now = Clock::now();
    room_due_ = now + pace_.time_for(length);
    window_due_ = now + settings_.body_stall_timeout;
    arm_until(std::min(room_due_, window_due_));
    std::weak_ptr<Connection> weak = weak_from_this();
    wait_ticket_ = context_->budget->wait(length, [weak, executor = socket_.get_executor()](BodyReservation r) {
      // The deadline timer owns a waiting connection; once it is gone, the
      // dropped reservation goes back to the budget.
      auto self = weak.lock();
      if (!self) return;
      auto held = std::make_shared<BodyReservation>(std::move(r));
      asio::post(executor, [self = std::move(self), held] { self->on_room(std::move(*held)); });
    });
  }

  void on_room(BodyReservation reservation) {
    // After no_room() the connection only answers and closes: the grant
    // came too late, and its bytes go back.
    if (stage_ != Stage::Room) return;
    wait_ticket_ = 0;
    reservation_ = std::move(reservation);
    // The stall window the wait was in goes on: a client that left just
    // before the room came is cut when that window ends, not a window later.
    read_body(window_due_);
  }

  void room_window_ended(Clock::time_point now) {
    if (now >= room_due_) return no_room();
    if (!body_bytes_waiting()) {
      leave_queue();
      return refuse(408);
    }
    window_due_ = now + settings_.body_stall_timeout;
    arm_until(std::min(room_due_, window_due_));
  }
  // Some of the body is here unread: in our buffer, or in the socket, where
  // it is only counted.
  bool body_bytes_waiting() {
    if (buffer_.size() > 0) return true;
    error_code ec;
    const size_t in_socket = socket_.available(ec);
    return !ec && in_socket > 0;
  }

  // A grant already under way finds the stage changed and drops its room.
  void leave_queue() {
    context_->budget->cancel(wait_ticket_);
    wait_ticket_ = 0;
  }

  void no_room() {
    leave_queue();
    keep_alive_ = false;
    HttpResponse res;
    res.status = 503;
    res.set_header("Retry-After", "1");
    res.set_content(kNoRoomText, "text/plain");
    write(std::move(res));
  }

  // window_due: the end of the first stall window.
  void read_body(Clock::time_point window_due) {
    stage_ = Stage::Body;
    const auto now = Clock::now();
    body_length_ = parser_->content_length().value_or(0);
    body_start_ = now;
    body_due_ = now + pace_.time_for(body_length_);
    window_due_ = window_due;
    arm_until(std::min(body_due_, window_due_));
    http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](error_code ec, size_t) {
      if (!ec) return self->dispatch();
      if (self->timed_out_) return self->refuse(408);
      if (ec == http::error::body_limit) return self->refuse(413);
      self->close();
    });
  }

  void dispatch() {
    stage_ = Stage::Handler;
    disarm();
    request_.body = std::move(parser_->get().body());
    parser_.reset();
    // The handler may take long (an index build, a model start): it runs on
    // the pool, and its answer comes back to this connection's strand.
    context_->handlers->post([self = shared_from_this()]() mutable {
      HttpResponse res;
      const bool large = self->request_.body.size() >= kReleaseHeapAfterBodyBytes;
      {
        // What the handler makes of a large body (a parsed JSON tree, its
        // copies) goes back to the system as it is freed, whether the
        // request was taken or refused, not only once it is answered.
        std::optional<platform::HeapReturnScope> returning;
        if (large) returning.emplace();
        self->context_->server->route(self->request_, res);
        if (large) std::string().swap(self->request_.body);
      }
      // The scope's end handed the freed memory back.
      answer_from_pool(std::move(self), res);
    });
  }

  // The timer fires at the end of each stall window, or at the body's
  // deadline when that comes first. The async_read in flight parses on this
  // connection's strand too, so the body read so far is steady here.
  void next_body_window(Clock::time_point now) {
    window_due_ = now + settings_.body_stall_timeout;
    arm_until(std::min(body_due_, window_due_));
  }
  uint64_t body_bytes_read() const { return parser_->get().body().size(); }
  // At a window's end: the body is not due yet, it has begun to come (a
  // window with none of it, as one waiting for room must show, means the
  // client is gone), and it keeps the pace.
  bool body_keeps_pace(Clock::time_point now) {
    if (now >= body_due_) return false;
    const uint64_t read = body_bytes_read();
    if (read == 0 && !body_bytes_waiting()) return false;
    return read >= pace_.owed(body_length_, std::chrono::duration_cast<std::chrono::milliseconds>(now - body_start_));
  }

  // Answers status with no body and closes.
  void refuse(int status) {
    keep_alive_ = false;
    HttpResponse res;
    res.status = status;
    write(std::move(res));
  }

  // The answers of the I/O thread: refusals, whose body (if any) is
  // dropped unread or half read.
  void write(HttpResponse res) {
    request_ = HttpRequest();
    parser_.reset();
    reservation_.reset();
    start_write(wire_text(res, keep_alive_), 0);
  }

  // Sends out_ from offset on the I/O thread, within a deadline.
  void start_write(std::string text, size_t offset) {
    stage_ = Stage::Write;
    out_ = std::move(text);
    arm(pace_.time_for(out_.size() - offset));
    asio::async_write(socket_, asio::buffer(out_.data() + offset, out_.size() - offset),
                      [self = shared_from_this()](error_code ec, size_t) { self->after_write(ec); });
  }

  void after_write(error_code ec) {
    // The body and all the handler made of it are gone by now.
    reservation_.reset();
    if (ec) return close();
    out_.clear();
    if (!keep_alive_) return linger();
    // A pipelined request may already wait in the buffer.
    if (buffer_.size() > 0)
      begin_head();
    else
      wait_idle();
  }

  // On the handler pool, while the I/O thread leaves this connection alone:
  // the answer goes out from here when the socket takes it at once (the
  // usual case), which spares the client a hand-over between threads; the
  // I/O thread then goes on with the next request. Whatever the socket does
  // not take at once is sent from the I/O thread.
  static void answer_from_pool(std::shared_ptr<Connection> self, const HttpResponse& res) {
    std::string text = wire_text(res, self->keep_alive_);
    error_code ec;
    size_t sent = self->socket_.write_some(asio::buffer(text), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ec = {};
      sent = 0;
    }
    auto executor = self->socket_.get_executor();
    asio::post(executor, [self = std::move(self), text = std::move(text), sent, ec]() mutable {
      self->request_ = HttpRequest();
      if (ec) return self->close();
      if (sent == text.size()) return self->after_write({});
      self->start_write(std::move(text), sent);
    });
  }

  // The answer as sent: our status line and framing, the handler's fields.
  static std::string wire_text(const HttpResponse& res, bool keep_alive) {
    std::string out;
    out.reserve(160 + res.body.size() + res.headers.size() * 48);
    out += "HTTP/1.1 ";
    out += std::to_string(res.status);
    out += ' ';
    auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(res.status)));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    auto field = [&out](std::string_view name, std::string_view value) {
      out.append(name);
      out += ": ";
      out.append(value);
      out += "\r\n";
    };
    for (const auto& [name, value] : res.headers.fields()) {
      // The framing and the connection's fate are ours to state; no field
      // may break a line.
      auto known = http::string_to_field(name);
      if (known == http::field::content_length || known == http::field::transfer_encoding ||
          known == http::field::connection || known == http::field::keep_alive ||
          (known == http::field::content_type && !res.content_type.empty()))
        continue;
      if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        continue;
      field(name, value);
    }
    if (!res.content_type.empty() && res.content_type.find_first_of("\r\n") == std::string::npos)
      field("Content-Type", res.content_type);
    if (res.status != 204 && res.status >= 200) field("Content-Length", std::to_string(res.body.size()));
    if (keep_alive)
      field("Keep-Alive", kKeepAliveValue);
    else
      field("Connection", "close");
    out += "\r\n";
    if (res.status != 204) out += res.body;
    return out;
  }

  // Sends our end of the stream, then drops what the peer still sends for a
  // moment before closing.
  void linger() {
    stage_ = Stage::Linger;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    arm(std::chrono::duration_cast<std::chrono::milliseconds>(kLingerTime));
    drain();
  }
  void drain() {
    socket_.async_read_some(asio::buffer(drain_buffer_), [self = shared_from_this()](error_code ec, size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kLingerBytes) return self->close();
      self->drain();
    });
  }

  void close() {
    disarm();
    parser_.reset();
    reservation_.reset();
    error_code ignored;
    socket_.close(ignored);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<const ConnectionContext> context_;
  const HttpServerSettings& settings_;
  const BodyPace pace_;
  Stage stage_ = Stage::Head;
  uint64_t deadline_ = 0;
  bool timed_out_ = false;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;  // the one in hand; read by the handler pool while Stage::Handler
  // The budget's bytes for request_'s body, from before it is read until
  // its answer is written.
  BodyReservation reservation_;
  // While Stage::Body: its Content-Length, when it could first be read,
  // and when it is due whole.
  uint64_t body_length_ = 0;
  Clock::time_point body_start_;
  Clock::time_point body_due_;
  // While Stage::Room or Stage::Body: the end of the current stall window.
  Clock::time_point window_due_;
  // While Stage::Room: the wait's ticket, and when it gives up with 503.
  uint64_t wait_ticket_ = 0;
  Clock::time_point room_due_;
  std::string out_;  // the answer being written
  bool keep_alive_ = true;
  int served_ = 0;
  size_t drained_ = 0;
  char drain_buffer_[4096];
};

}  // namespace

void serve_connection(tcp::socket socket, std::shared_ptr<const ConnectionContext> context) {
  std::make_shared<Connection>(std::move(socket), std::move(context))->start();
}

}  // namespace velq

/*
 * Runs the fake ledger's gRPC side and the steps it shares with the HTTP front. A generic callback
 * service accepts every method, and each call gets a CallReactor. The reactor reads one request,
 * decodes it against the method tables, records it in the shared LedgerState and then plays a
 * scripted Reply. decode_request runs without the lock, choose_locked runs under state.mu, and
 * settle runs the observer and responder after the lock is released; the HTTP front follows the
 * same order. FakeLedger owns the LedgerState, starts one of the two fronts, stores scripts, and
 * lets tests read recorded calls or wait on state.changed for them.
 */
#include "r42/testing/fake_ledger.hpp"

#include "ledger_state.hpp"

#include "directory/api.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <grpcpp/alarm.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "r42/protos/services.hpp"
#include "sdk/transaction/transaction.pb.h"

namespace r42::testing {

namespace {

namespace services = r42::protos::services;
using google::protobuf::Message;
using detail::LedgerState;
using detail::decode_request;
using detail::find_method;
using std::chrono::milliseconds;

// Silences gRPC's log lines and keeps the library initialised for the rest of the process.
// Without the extra reference, the last server or channel to go shuts gRPC down, and that
// waits for its executor threads, which may sleep up to ten seconds on a pending timer.
void prepare_grpc() {
  // The once_flag means grpc_init runs a single time and its reference is never released, so the
  // library stays initialised until the process exits.
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function([](gpr_log_func_args*) {});
    grpc_init();
  });
}

}  // namespace

// Searches the transaction, query and directory tables in that order and returns the first entry
// with an equal path. An unknown path gives nullptr, which the fronts answer with UNIMPLEMENTED or
// 404 and which on() rejects.
const services::Method* detail::find_method(std::string_view path) {
  for (const auto& method : services::TX_METHODS) {
    if (method.path == path) return &method;
  }
  for (const auto& method : services::QUERY_METHODS) {
    if (method.path == path) return &method;
  }
  for (const auto& method : services::DIRECTORY_METHODS) {
    if (method.path == path) return &method;
  }
  return nullptr;
}

namespace {

// A new, empty message of the generated type named `full_name`.
std::unique_ptr<Message> new_message(std::string_view full_name) {
  // Naming the envelope and a directory message keeps the generated schemas (and their
  // dependencies) linked in, so that the pool knows every type of the services.
  const google::protobuf::DescriptorPool* pool =
      r42::sdk::RequestEnvelope::descriptor()->file()->pool();
  static_cast<void>(r42::directory::Alias::descriptor());
  // The lookup needs the fully qualified name, package included, as each Method names it.
  const google::protobuf::Descriptor* type = pool->FindMessageTypeByName(std::string(full_name));
  // A table entry that names a type the pool lacks is a programming error, not a bad request, so
  // it throws rather than failing the call.
  if (type == nullptr) {
    throw std::logic_error("fake ledger: no generated type " + std::string(full_name));
  }
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

// Parses `bytes` into `message` with protobuf's own generated parser; the error text when it
// does not parse.
std::optional<std::string> parse(Message& message, const std::string& bytes) {
  // The result is inverted: nullopt means success, and an engaged value carries the error text.
  if (message.ParseFromString(bytes)) return std::nullopt;
  return "the bytes do not parse as " + message.GetTypeName();
}

// The signature is checked over the raw payload bytes, independently of parsing, so an envelope
// can verify while its payload fails to parse, or the other way round. payload stays null whenever
// payload_error is set.
ReceivedEnvelope receive(const r42::sdk::RequestEnvelope& envelope,
                         const services::Method& method) {
  ReceivedEnvelope out;
  out.envelope = envelope;
  out.verified = signature_checks_out(envelope.signature(), envelope.payload());
  std::unique_ptr<Message> payload = new_message(method.payload);
  if (auto error = parse(*payload, envelope.payload())) {
    out.payload_error = *error;
  } else {
    out.payload = std::move(payload);
  }
  return out;
}

}  // namespace

// Signature checks made with OpenSSL directly rather than with the product's verifier, so that
// a fault there cannot pass for a good signature here. The P-256 point goes into a
// SubjectPublicKeyInfo of its own; Ed25519 takes the raw key.
bool signature_checks_out(const r42::sdk::transaction::Signature& signature, const std::string& message) {
  using r42::sdk::transaction::Signature;
  // The key stays null for any algorithm other than the two handled below, so the check then
  // fails.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, &EVP_PKEY_free);
  const EVP_MD* digest = nullptr;
  const std::string& raw = signature.public_key();
  // Ed25519 leaves digest null, because one-shot EVP_DigestVerify hashes internally for that
  // algorithm.
  if (signature.algorithm() == Signature::ED25519) {
    key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  } else if (signature.algorithm() == Signature::P256_SHA256_ASN1) {
    // A fixed 26-byte DER prefix; the raw point from the signature is appended after it to form
    // the whole key info.
    static const std::string spki_head(
        "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42\x00",
        26);
    std::string spki = spki_head + raw;
    const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
    // Only a 65-byte point is parsed. Any other length leaves the key null, so the signature fails
    // to verify.
    if (raw.size() == 65) key.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    digest = EVP_sha256();
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The check short-circuits, so a null key or context gives false without calling OpenSSL. Only a
  // return of 1 counts as valid; 0 (bad signature) and negative values (errors) both give false.
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.signature().data()),
                             signature.signature().size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A failed parse or verify leaves entries on the thread's OpenSSL error queue; clearing it keeps
  // them from surfacing in later OpenSSL calls on this thread.
  ERR_clear_error();
  return ok;
}

void detail::decode_request(LedgerCall& call, const services::Method* method) {
  // An unknown method leaves the call undecoded.
  if (method == nullptr) return;
  // A signed method starts out unverified, so a missing or unparsable request can never count as
  // verified.
  if (method->is_signed()) call.signature_verified = false;
  // received is false when the read produced no message.
  if (!call.received) {
    call.request_error = "no request message";
    return;
  }
  std::unique_ptr<Message> message = new_message(method->request);
  if (auto error = parse(*message, call.request)) {
    call.request_error = *error;
    return;
  }
  if (method->is_signed()) {
    // Signed requests carry either one envelope or a bulk of them. Any other message type adds no
    // envelopes.
    if (const auto* envelope = dynamic_cast<const r42::sdk::RequestEnvelope*>(message.get())) {
      call.envelopes.push_back(receive(*envelope, *method));
    } else if (const auto* bulk = dynamic_cast<const r42::sdk::BulkTransactions*>(message.get())) {
      for (const auto& envelope : bulk->transactions()) {
        call.envelopes.push_back(receive(envelope, *method));
      }
    }
    // all_of over an empty list is true, so a signed request that carried no envelopes is marked
    // verified.
    call.signature_verified = std::all_of(call.envelopes.begin(), call.envelopes.end(),
                                          [](const auto& e) { return e.verified; });
  }
  // The decoded message is stored only when it parsed; on any error it stays unset.
  call.message = std::move(message);
}

// The caller must hold state.mu. The call is recorded and waiters are woken before the reply is
// chosen, so it is counted even when the reply is an error. Precedence runs as follows: an unknown
// method, then refusal of an unverified signature, then a script for the path, then the default
// reply.
detail::Choice detail::choose_locked(LedgerState& state, const std::shared_ptr<LedgerCall>& call,
                                     const services::Method* method) {
  Choice choice;
  state.calls.push_back(call);
  state.changed.notify_all();
  choice.observer = state.observer;
  if (method == nullptr) {
    choice.reply = Reply::error(grpc::StatusCode::UNIMPLEMENTED, "");
  } else if (state.refuse_bad_signatures && call->signature_verified == false) {
    choice.reply = Reply::error(grpc::StatusCode::UNAUTHENTICATED, "invalid signature");
  } else if (auto it = state.scripts.find(call->path); it != state.scripts.end()) {
    choice.responder = it->second;
  } else {
    choice.reply = state.default_reply;
  }
  // The snapshot is copied under the lock, so the observer and responder work on a stable copy
  // while the reactor keeps updating the shared record.
  if (choice.responder || choice.observer) choice.snapshot = *call;
  return choice;
}

// Runs without state.mu held. The observer runs first, even when the reply is fixed.
Reply detail::settle(Choice choice) {
  if (choice.observer) choice.observer(choice.snapshot);
  if (!choice.responder) return std::move(choice.reply);
  // An exception from a test's responder becomes an INTERNAL status on that call, instead of
  // escaping into the server's thread.
  try {
    return choice.responder(choice.snapshot);
  } catch (const std::exception& e) {
    return Reply::error(grpc::StatusCode::INTERNAL, std::string("fake ledger: the responder failed: ") + e.what());
  }
}

namespace {

std::string to_string(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  // A buffer that cannot be dumped yields an empty string.
  if (!buffer.Dump(&slices).ok()) return out;
  out.reserve(buffer.Length());
  for (const auto& slice : slices) {
    out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return out;
}

// The static-buffer slices only wrap the strings and copy nothing; they are needed only for the
// duration of the legality checks.
bool legal_metadata(const Metadata& entries) {
  return std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
    const auto& [name, value] = entry;
    grpc_slice key = grpc_slice_from_static_buffer(name.data(), name.size());
    grpc_slice val = grpc_slice_from_static_buffer(value.data(), value.size());
    // Names ending in -bin carry binary values, where any bytes are allowed. For example,
    // x-trace-bin counts as binary, while a name of exactly -bin does not.
    bool binary = name.size() > 4 && name.compare(name.size() - 4, 4, "-bin") == 0;
    return grpc_header_key_is_legal(key) && (binary || grpc_header_nonbin_value_is_legal(val));
  });
}

// A script may name metadata that gRPC would refuse to send; the call then fails visibly
// instead of taking the server down.
Reply checked(Reply reply) {
  if (legal_metadata(reply.initial_metadata) && legal_metadata(reply.trailing_metadata)) {
    return reply;
  }
  return Reply::error(grpc::StatusCode::INTERNAL, "fake ledger: illegal metadata in the script");
}

// One call: reads the request, records it, then plays its reply step by step. Every step
// starts one operation (a timer, the headers, a write, the status) whose completion runs the
// next step, so at most one is outstanding; a cancelled call skips straight to the end.
class CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  // The call is counted in live under the lock before any operation starts; stop_serving waits for
  // that count to fall back to zero. StartRead then reads the call's single request message.
  CallReactor(LedgerState& state, grpc::GenericCallbackServerContext* ctx)
      : state_(state), ctx_(ctx), method_(find_method(ctx->method())) {
    {
      std::lock_guard lock(state_.mu);
      ++state_.live;
    }
    StartRead(&request_);
  }

  // ok is false when the client sent no message or the read failed. The record is still built and
  // the call still gets a reply.
  void OnReadDone(bool ok) override {
    auto call = std::make_shared<LedgerCall>();
    call->path = ctx_->method();
    call->peer = ctx_->peer();
    for (const auto& [name, value] : ctx_->client_metadata()) {
      call->metadata.emplace_back(std::string(name.data(), name.size()),
                                  std::string(value.data(), value.size()));
    }
    call->received = ok;
    if (ok) call->request = to_string(request_);
    decode_request(*call, method_);

    detail::Choice choice;
    {
      std::lock_guard lock(state_.mu);
      // OnCancel may have run before record_ existed and could not mark it, so its flag is copied
      // into the record here, under the same lock.
      call->cancelled = cancelled_;
      // record_ is set under the lock, so any OnCancel from now on marks this record directly.
      record_ = call;
      choice = detail::choose_locked(state_, call, method_);
    }
    // Settled outside the lock, then checked, so that illegal scripted metadata becomes an error
    // status.
    reply_ = detail::settle(std::move(choice));
    reply_ = checked(std::move(reply_));
    // A client that sent no message still gets its reply; one that cancelled ends here.
    advance(true);
  }

  void OnSendInitialMetadataDone(bool ok) override { advance(ok); }

  // Only successful writes are counted, and each count wakes the tests waiting on state.changed.
  void OnWriteDone(bool ok) override {
    if (ok) {
      std::lock_guard lock(state_.mu);
      ++record_->messages_written;
      state_.changed.notify_all();
    }
    advance(ok);
  }

  void OnCancel() override {
    std::lock_guard lock(state_.mu);
    cancelled_ = true;
    // A call that has already finished keeps its record as it was.
    if (record_ && !record_->finished) {
      record_->cancelled = true;
      state_.changed.notify_all();
    }
    // The alarm's callback runs on another thread, after this returns.
    if (alarm_pending_) alarms_.back().Cancel();
  }

  // The state reference and the record are taken out of the members first, because delete this
  // destroys them.
  void OnDone() override {
    LedgerState& state = state_;
    std::shared_ptr<LedgerCall> record = std::move(record_);
    delete this;
    // Last: once `live` drops to zero the fake may be torn down.
    std::lock_guard lock(state.mu);
    if (record) record->finished = true;
    --state.live;
    state.changed.notify_all();
  }

 private:
  enum class Phase { delay, headers, messages, finish };

  // cancelled_ is written by OnCancel on another thread, so it is read under state.mu.
  bool cancelled() const {
    std::lock_guard lock(state_.mu);
    return cancelled_;
  }

  // Each step either starts one operation and returns, or falls through to the next phase. For
  // Reply::ok with one message and no delays: the headers phase adds the metadata without sending
  // it, message 0 is written, OnWriteDone calls back, next_ now equals the size, and the finish
  // phase adds the trailers and calls Finish.
  void advance(bool ok) {
    // A failed operation or a cancelled call goes straight to Finish with CANCELLED, whatever the
    // current phase.
    if (!ok || cancelled()) return Finish(grpc::Status::CANCELLED);
    switch (phase_) {
      case Phase::delay:
        phase_ = Phase::headers;
        if (reply_.delay > milliseconds::zero()) return wait(reply_.delay);
        [[fallthrough]];
      case Phase::headers:
        phase_ = Phase::messages;
        if (reply_.gzip) ctx_->set_compression_algorithm(GRPC_COMPRESS_GZIP);
        for (const auto& [name, value] : reply_.initial_metadata) {
          ctx_->AddInitialMetadata(name, value);
        }
        // With headers_first the headers go out on their own first; otherwise gRPC sends them
        // along with the first write or with the status.
        if (reply_.headers_first) return StartSendInitialMetadata();
        [[fallthrough]];
      case Phase::messages:
        if (next_ < reply_.messages.size()) {
          const ReplyMessage& message = reply_.messages[next_];
          // waited_ records that this message's delay has already passed, so the alarm's advance
          // writes the message instead of waiting again.
          if (!waited_ && message.delay > milliseconds::zero()) {
            waited_ = true;
            return wait(message.delay);
          }
          waited_ = false;
          ++next_;
          grpc::Slice slice(message.bytes);
          out_ = grpc::ByteBuffer(&slice, 1);
          return StartWrite(&out_);
        }
        phase_ = Phase::finish;
        // The finish delay sits between the last message and the status.
        if (reply_.finish_delay > milliseconds::zero()) return wait(reply_.finish_delay);
        [[fallthrough]];
      case Phase::finish:
        for (const auto& [name, value] : reply_.trailing_metadata) {
          ctx_->AddTrailingMetadata(name, value);
        }
        return Finish(reply_.status);
    }
  }

  // Runs the next step after `delay`, or at once (as cancelled) when the call is cancelled.
  // The check and the arming happen under the lock that OnCancel takes, so a cancellation
  // either finds the alarm pending or is seen here.
  void wait(milliseconds delay) {
    {
      std::lock_guard lock(state_.mu);
      if (!cancelled_) {
        // Each wait gets a fresh alarm kept in the deque, so earlier alarms stay alive until the
        // reactor is destroyed.
        alarms_.emplace_back();
        alarm_pending_ = true;
        // fired is false when the alarm was cancelled, so advance then finishes the call as
        // cancelled.
        alarms_.back().Set(std::chrono::system_clock::now() + delay, [this](bool fired) {
          {
            std::lock_guard lock(state_.mu);
            alarm_pending_ = false;
          }
          advance(fired);
        });
        return;
      }
    }
    // The call was already cancelled before the alarm could be armed.
    Finish(grpc::Status::CANCELLED);
  }

  LedgerState& state_;
  grpc::GenericCallbackServerContext* ctx_;
  const services::Method* method_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer out_;
  Reply reply_;
  // Every call starts in the delay phase, even when its reply has no delay.
  Phase phase_ = Phase::delay;
  // The index of the next message of reply_ to write.
  std::size_t next_ = 0;
  bool waited_ = false;
  // Guarded by state_.mu:
  std::shared_ptr<LedgerCall> record_;
  bool cancelled_ = false;
  // One alarm per wait: an alarm is not re-armed from inside its own callback.
  std::deque<grpc::Alarm> alarms_;
  // True from Set until the alarm's callback runs; OnCancel cancels the alarm only while this
  // holds.
  bool alarm_pending_ = false;
};

// Creates one reactor per call; each reactor frees itself in OnDone.
class LedgerService final : public grpc::CallbackGenericService {
 public:
  explicit LedgerService(LedgerState& state) : state_(state) {}

  // The server calls this for every incoming call, whatever its method.
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new CallReactor(state_, ctx);
  }

 private:
  LedgerState& state_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves in failed, so the error names its path.
  if (!in) throw std::runtime_error("fake ledger: cannot read " + path.string());
  return text.str();
}

// The padding field: the largest field number, whose key takes five bytes.
constexpr std::uint64_t kPaddingKey = (536870911ull << 3) | 2;
// This must equal varint_len(kPaddingKey), since padded_encoding counts the key at this fixed
// size.
constexpr std::size_t kPaddingKeyLen = 5;

// One byte per 7 bits of value. For example, 127 takes 1 byte, and both 128 and 300 take 2.
std::size_t varint_len(std::uint64_t value) {
  std::size_t n = 1;
  for (; value >= 0x80; value >>= 7) ++n;
  return n;
}

// Base-128, low 7 bits first, with the high bit set on every byte except the last.
void append_varint(std::string& out, std::uint64_t value) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
}

// Replies are written by protobuf's own serializer (deterministic, so that map entries keep one
// order), not by the product's encoder.
std::string serialized(const google::protobuf::Message& message) {
  std::string out;
  google::protobuf::io::StringOutputStream stream(&out);
  google::protobuf::io::CodedOutputStream coded(&stream);
  coded.SetSerializationDeterministic(true);
  message.SerializeToCodedStream(&coded);
  // Trim gives back the unused part of the stream's buffer, so out holds exactly the serialized
  // bytes when it is returned.
  coded.Trim();
  return out;
}

}  // namespace

ReplyMessage::ReplyMessage(const google::protobuf::Message& message, milliseconds delay)
    : bytes(serialized(message)), delay(delay) {}

Reply Reply::ok(ReplyMessage message) {
  Reply reply;
  reply.messages.push_back(std::move(message));
  return reply;
}

Reply Reply::error(grpc::StatusCode code, std::string message) {
  Reply reply;
  reply.status = grpc::Status(code, std::move(message));
  return reply;
}

Reply Reply::stream(std::vector<ReplyMessage> messages) {
  Reply reply;
  // The client sees the headers before the first message, even when that message is delayed.
  reply.headers_first = true;
  reply.messages = std::move(messages);
  return reply;
}

// Grows the encoding to exactly size bytes by appending length-delimited fields under kPaddingKey,
// each of zeros, taking 5 + varint_len(len) + len bytes. A gap of 1 to 5 bytes cannot be filled
// and throws. For a gap of 134: a len of 128 needs 135 bytes and 127 gives 133, so an empty 6-byte
// field goes first, and then a field with len 122 fills the remaining 128 exactly.
std::string padded_encoding(const google::protobuf::Message& message, std::size_t size) {
  std::string out = serialized(message);
  if (size < out.size()) {
    throw std::invalid_argument("padded_encoding: the message alone takes " +
                                std::to_string(out.size()) + " bytes");
  }
  for (std::size_t need = size - out.size(); need > 0;) {
    if (need < kPaddingKeyLen + 1) {
      throw std::invalid_argument("padded_encoding: no padding field fits in " +
                                  std::to_string(need) + " bytes");
    }
    // The longest field that fits; where the length's varint would step over `need`, an
    // empty field first, after which a field of the rest fits.
    std::size_t len = need - kPaddingKeyLen - 1;
    while (len > 0 && kPaddingKeyLen + varint_len(len) + len > need) --len;
    // No single field fits exactly here, so this pass writes an empty one of 6 bytes.
    if (kPaddingKeyLen + varint_len(len) + len != need) len = 0;
    append_varint(out, kPaddingKey);
    append_varint(out, len);
    out.append(len, '\0');
    need -= kPaddingKeyLen + varint_len(len) + len;
  }
  return out;
}

// Returns the value of the first entry with this exact name; the comparison is case-sensitive.
std::optional<std::string> LedgerCall::header(std::string_view name) const {
  for (const auto& [key, value] : metadata) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::size_t LedgerCall::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      metadata.begin(), metadata.end(), [&](const auto& entry) { return entry.first == name; }));
}

// Throws logic_error when the call carried no envelope.
const r42::sdk::RequestEnvelope& LedgerCall::envelope() const { return envelope_at(0); }

// Throws runtime_error with the parse error text when the envelope's payload does not parse as
// message.
void LedgerCall::parse_payload(std::size_t i, google::protobuf::Message& message) const {
  if (auto error = parse(message, envelope_at(i).payload())) throw std::runtime_error(*error);
}

const r42::sdk::RequestEnvelope& LedgerCall::envelope_at(std::size_t i) const {
  if (i >= envelopes.size()) {
    throw std::logic_error("the call to " + path + " carries no request envelope " +
                           std::to_string(i));
  }
  return envelopes[i].envelope;
}

FakeLedger::FakeLedger() : FakeLedger(Interface::Grpc) {}

FakeLedger::FakeLedger(const TlsIdentity& tls) : FakeLedger(Interface::Grpc, tls) {}

FakeLedger::FakeLedger(Interface interface) : state_(std::make_unique<detail::LedgerState>()) {
  start(interface, nullptr);
}

FakeLedger::FakeLedger(Interface interface, const TlsIdentity& tls) : state_(std::make_unique<detail::LedgerState>()) {
  start(interface, &tls);
}

FakeLedger::FakeLedger(int port) : state_(std::make_unique<detail::LedgerState>()) {
  start(Interface::Grpc, nullptr, port);
}

void FakeLedger::start(Interface interface, const TlsIdentity* tls, int port) {
  // The identity is kept so that restart can serve again over TLS.
  if (tls != nullptr) state_->tls = *tls;  // for a restart
  if (interface == Interface::Http) {
    state_->http = detail::serve_http(*state_, tls, port);
    state_->port = state_->http->port();
    return;
  }
  prepare_grpc();
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (tls != nullptr) {
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({read_file(tls->key_file), read_file(tls->cert_file)});
    credentials = grpc::SslServerCredentials(options);
  }
  state_->service = std::make_unique<LedgerService>(*state_);

  grpc::ServerBuilder builder;
  // The bound port is written into state_->port by BuildAndStart; it stays 0 when binding failed.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), credentials, &state_->port);
  builder.RegisterCallbackGenericService(state_->service.get());
  // Clients keep their connection alive with pings, also while idle; a real server that
  // tolerates them is what the client is written against.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  state_->server = builder.BuildAndStart();
  if (state_->server == nullptr || state_->port == 0) {
    throw std::runtime_error("fake ledger: the server did not start");
  }
}

FakeLedger::~FakeLedger() { stop_serving(); }

// Keeps the same LedgerState, so scripts, the observer and recorded calls survive the restart.
void FakeLedger::restart(std::chrono::milliseconds away) {
  const auto began = std::chrono::steady_clock::now();
  const Interface interface = state_->http ? Interface::Http : Interface::Grpc;
  const std::optional<TlsIdentity> tls = state_->tls;
  stop_serving();
  // The sleep is measured from before the stop, so the time spent stopping counts towards away.
  std::this_thread::sleep_until(began + away);
  // Passes the previous port, so the fake comes back on the same address.
  start(interface, tls ? &*tls : nullptr, state_->port);
}

void FakeLedger::stop_serving() {
  if (state_->http) {
    // Destroying the HTTP front joins every one of its threads.
    state_->http.reset();
    return;
  }
  if (!state_->server) return;  // a restart that did not serve again
  // A deadline of now cancels every call still running; their reactors then finish at once.
  state_->server->Shutdown(std::chrono::system_clock::now());
  std::unique_lock lock(state_->mu);
  // Every reactor must reach OnDone before the server is released, because each reactor refers to
  // the state.
  state_->changed.wait(lock, [&] { return state_->live == 0; });
  lock.unlock();
  state_->server.reset();
}

int FakeLedger::port() const { return state_->port; }

std::string FakeLedger::address() const { return "127.0.0.1:" + std::to_string(port()); }

void FakeLedger::on(std::string_view path, Reply reply) {
  // The Reply is stored once and copied out on every call.
  on(path, Responder([reply = std::move(reply)](const LedgerCall&) { return reply; }));
}

// An unknown path throws at scripting time, and a new script for a path replaces the old one.
void FakeLedger::on(std::string_view path, Responder responder) {
  if (find_method(path) == nullptr) {
    throw std::invalid_argument("fake ledger: no method " + std::string(path));
  }
  std::lock_guard lock(state_->mu);
  // Scripts are keyed by method path, which the HTTP front also uses for routed requests.
  state_->scripts.insert_or_assign(std::string(path), std::move(responder));
}

void FakeLedger::set_default(Reply reply) {
  std::lock_guard lock(state_->mu);
  state_->default_reply = std::move(reply);
}

void FakeLedger::on_received(std::function<void(const LedgerCall&)> observer) {
  std::lock_guard lock(state_->mu);
  state_->observer = std::move(observer);
}

void FakeLedger::on_http(std::string_view target, HttpReply reply) {
  std::lock_guard lock(state_->mu);
  // Keyed by the exact request target. On the HTTP front this reply overrides whatever the
  // method's script gives.
  state_->http_replies.insert_or_assign(std::string(target), std::move(reply));
}

void FakeLedger::on_ws(std::string_view path, WsScript script) {
  std::lock_guard lock(state_->mu);
  // Keyed by the observation method's path, which subscribe looks up.
  state_->ws_scripts.insert_or_assign(std::string(path), std::move(script));
}

WsStep WsStep::binary(std::string bytes, std::chrono::milliseconds delay) {
  WsStep step;
  step.bytes = std::move(bytes);
  step.delay = delay;
  return step;
}

WsStep WsStep::binary(const google::protobuf::Message& message, std::chrono::milliseconds delay) {
  return binary(serialized(message), delay);
}

WsStep WsStep::frame(std::string bytes) {
  WsStep step = binary(std::move(bytes));
  step.one_frame = true;
  return step;
}

WsStep WsStep::text(std::string text) {
  WsStep step = binary(std::move(text));
  step.kind = Kind::Text;
  return step;
}

WsStep WsStep::ping(std::string payload) {
  WsStep step = binary(std::move(payload));
  step.kind = Kind::Ping;
  return step;
}

WsStep WsStep::close(std::chrono::milliseconds delay) {
  WsStep step = binary("", delay);
  step.kind = Kind::Close;
  return step;
}

WsStep WsStep::close(std::uint16_t code, std::string reason, std::chrono::milliseconds delay) {
  WsStep step = close(delay);
  step.code = code;
  // The close reason travels in bytes.
  step.bytes = std::move(reason);
  return step;
}

WsStep WsStep::close_without_notify() {
  WsStep step = close();
  // Over TLS the connection then ends without a close_notify.
  step.notify = false;
  return step;
}

WsStep WsStep::close_and_drop() {
  WsStep step = close();
  step.kind = Kind::CloseAndDrop;
  return step;
}

// Each message carries its index within the flood, padded with dots to size. For example, index 7
// with size 4 becomes "7...".
WsStep WsStep::numbered_flood(std::size_t count, std::size_t size) {
  WsStep step = flood("", count);
  step.numbered = true;
  step.size = size;
  return step;
}

WsStep WsStep::vanish() {
  WsStep step = binary("");
  step.kind = Kind::Vanish;
  return step;
}

WsStep WsStep::drop(std::chrono::milliseconds delay) {
  WsStep step = binary("", delay);
  step.kind = Kind::Drop;
  return step;
}

WsStep WsStep::flood(std::string bytes, std::size_t count) {
  WsStep step = binary(std::move(bytes));
  step.kind = Kind::Flood;
  step.count = count;
  return step;
}

std::size_t FakeLedger::connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections;
}

void FakeLedger::refuse_bad_signatures(bool refuse) {
  std::lock_guard lock(state_->mu);
  state_->refuse_bad_signatures = refuse;
}

namespace {

// Copies every record under the caller's lock, so the result does not change as calls continue.
std::vector<LedgerCall> copy_calls(const LedgerState& state) {
  std::vector<LedgerCall> out;
  out.reserve(state.calls.size());
  for (const auto& call : state.calls) out.push_back(*call);
  return out;
}

}  // namespace

std::vector<LedgerCall> FakeLedger::calls() const {
  std::lock_guard lock(state_->mu);
  return copy_calls(*state_);
}

void FakeLedger::clear_calls() {
  std::lock_guard lock(state_->mu);
  // Only the list is cleared. Reactors still hold their records and keep updating them, but those
  // updates are no longer visible here.
  state_->calls.clear();
  state_->changed.notify_all();
}

bool FakeLedger::wait_for_calls(std::size_t n, milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // Returns false when timeout passes with fewer than n calls recorded.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->calls.size() >= n; });
}

bool FakeLedger::wait_until(const std::function<bool(const std::vector<LedgerCall>&)>& done,
                            milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // done runs with state_->mu held, on a fresh copy at every wake-up, so it must not call
  // FakeLedger methods that lock.
  return state_->changed.wait_for(lock, timeout, [&] { return done(copy_calls(*state_)); });
}

}  // namespace r42::testing

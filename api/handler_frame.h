// The frame every opcode handler runs in, and the row that puts a handler into the opcode
// table. A handler is a declaration: its request fields, its reply fields and the one
// operation it calls. The frame does the rest, always in this order: take the session lock
// (locking handlers only), read every request field, resolve the handles in request order,
// call the operation once, write the ok field and the outputs, free what the operation
// handed over.
//
//   Row<Opcode::kClientGetHostId, In<Handle<UpdateClient>, Err>,
//       Out<Ok, OwnedText>, ClientGetHostId, SessionLock::kHeld>()
//
// The operation's parameters, in this order: the call's context when it asks for it (or the
// session context or handle registry, for an operation that is a member of one); one
// argument per request field in request order, two (data, length) for bytes; for handlers
// with an ok field, a pointer to each output it fills; last the error record (Err), wherever
// the request carries it. Handlers without an ok field return their outputs (one value, or a
// std::tuple).
// A row whose operation does not fit stops the build with a message saying which part.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/handle_kinds.h"
#include "api/handler_row.h"
#include "api/opcodes.h"
#include "services/core/byte_buffer.h"
#include "services/core/tracked_alloc.h"
#include "session/call_context.h"
#include "session/field_reader.h"
#include "session/field_writer.h"
#include "session/handle_registry.h"
#include "session/session_context.h"

namespace tzv {

// Bytes an operation hands over for the reply: no data when empty.
struct ByteView {
  const std::uint8_t* data;
  std::uint32_t length;
};

namespace field {

// Numbers, in requests and replies.
template <typename T, std::uint16_t Type>
struct Number {
  static constexpr FieldShape kShape{static_cast<FieldType>(Type), FieldRole::kValue};
  using Value = T;
  using Slot = T;
  static Value Read(TLVReader& reader) {
    reader.Expect(Type, sizeof(T));
    if constexpr (sizeof(T) == 1) {
      return static_cast<T>(reader.ReadUInt8());
    } else if constexpr (sizeof(T) == 2) {
      return static_cast<T>(reader.ReadUInt16());
    } else {
      return static_cast<T>(reader.ReadUInt32());
    }
  }
  static Value Arg(Value& value, CallContext&) { return value; }
  static void Write(TLVWriter& writer, const Slot& value, CallContext&) {
    if constexpr (Type == kFieldByte) {
      writer.WriteUInt8Field(static_cast<std::uint8_t>(value));
    } else if constexpr (Type == kFieldUInt16) {
      writer.WriteUInt16Field(static_cast<std::uint16_t>(value));
    } else if constexpr (Type == kFieldUInt32) {
      writer.WriteUInt32Field(static_cast<std::uint32_t>(value));
    } else {
      writer.WriteInt32Field(static_cast<std::int32_t>(value));
    }
  }
};

// A text: a field without bytes is no text; one holding only its NUL is an empty text.
// As output, a text the operation keeps (not freed).
struct Text {
  static constexpr FieldShape kShape{kFieldString, FieldRole::kValue};
  using Value = std::string;
  using Slot = const char*;
  static Value Read(TLVReader& reader) { return reader.ReadString(); }
  static const char* Arg(Value& value, CallContext&) {
    return value.empty() ? nullptr : value.c_str();
  }
  static void Write(TLVWriter& writer, const Slot& text, CallContext&) { writer.WriteString(text); }
};

// A text the operation made for the caller: freed once written.
struct OwnedText {
  static constexpr FieldShape kShape{kFieldString, FieldRole::kValue};
  using Slot = char*;
  static void Write(TLVWriter& writer, const Slot& text, CallContext&) { writer.WriteString(text); }
  static void Free(Slot& text) { TrackedFree(text); }
};

// Bytes in a request, passed as two arguments, the data (none when empty) and the length;
// or bytes an operation keeps, in a reply.
struct Bytes {
  static constexpr FieldShape kShape{kFieldBlob, FieldRole::kValue};
  using Value = std::vector<std::uint8_t>;
  using Slot = ByteView;
  static Value Read(TLVReader& reader) { return reader.ReadBlob(); }
  static std::tuple<const std::uint8_t*, std::uint32_t> Arg(Value& value, CallContext&) {
    if (value.empty()) return {nullptr, 0};
    return {value.data(), static_cast<std::uint32_t>(value.size())};
  }
  static void Write(TLVWriter& writer, const Slot& bytes, CallContext&) {
    writer.WriteBlob(bytes.data, bytes.length);
  }
};

// A byte buffer built for the caller: written as bytes, then freed.
struct Buffer {
  static constexpr FieldShape kShape{kFieldBlob, FieldRole::kValue};
  using Slot = ByteBuffer*;
  static void Write(TLVWriter& writer, const Slot& buffer, CallContext&) {
    writer.WriteBlob(BufferGetData(buffer), BufferGetLength(buffer));
  }
  static void Free(Slot& buffer) {
    if (buffer != nullptr) BufferFree(&buffer, nullptr);
  }
};

// A handle naming an object of type T; handle 0 passes no object.
template <typename T>
struct Handle {
  static constexpr FieldShape kShape{kFieldUInt32, FieldRole::kHandle, kKindOf<T>};
  using Value = std::uint32_t;
  static Value Read(TLVReader& reader) { return Number<std::uint32_t, kFieldUInt32>::Read(reader); }
  static T* Arg(Value& handle, CallContext& call) {
    return static_cast<T*>(call.handles.Lookup(handle, kKindOf<T>));
  }
};

// The handle of an object the operation destroys: the operation gets the address of the
// frame's copy of the pointer, and the handle is released only when it succeeded. A borrowed
// handle is refused: its object belongs to another.
template <typename T>
struct Destroyed {
  static constexpr FieldShape kShape{kFieldUInt32, FieldRole::kDestroyed, kKindOf<T>};
  struct Value {
    std::uint32_t handle;
    T* object;
  };
  static Value Read(TLVReader& reader) { return {Handle<T>::Read(reader), nullptr}; }
  static T** Arg(Value& value, CallContext& call) {
    value.object = static_cast<T*>(call.handles.LookupOwned(value.handle, kKindOf<T>));
    return &value.object;
  }
  static void After(Value& value, std::uint32_t result, CallContext& call) {
    if (result != 0) call.handles.Release(value.handle, kKindOf<T>);
  }
};

// A new object, registered under a new handle that the reply carries. A borrowed one names
// an object that another object keeps.
template <typename T, Ownership Owner = Ownership::kOwned>
struct NewHandle {
  static constexpr FieldShape kShape{
      kFieldUInt32, Owner == Ownership::kBorrowed ? FieldRole::kBorrowed : FieldRole::kNewHandle,
      kKindOf<T>};
  using Slot = T*;
  static void Write(TLVWriter& writer, const Slot& object, CallContext& call) {
    writer.WriteUInt32Field(call.handles.Create(object, kKindOf<T>, Owner));
  }
};
template <typename T>
using BorrowedHandle = NewHandle<T, Ownership::kBorrowed>;

// Fixed reply fields that take no value from the operation.
struct Zero16 {
  static constexpr FieldShape kShape{kFieldUInt16, FieldRole::kConstant, 0, 0};
  static void Write(TLVWriter& writer) { writer.WriteUInt16Field(0); }
};
struct Zero32 {
  static constexpr FieldShape kShape{kFieldUInt32, FieldRole::kConstant, 0, 0};
  static void Write(TLVWriter& writer) { writer.WriteUInt32Field(0); }
};

// The error record that the operation reports its failure in: read where the request carries
// it, passed last, after the outputs, where the plain-function layers take it.
struct Err : Handle<ErrorRecord> {
  static constexpr FieldShape kShape{kFieldUInt32, FieldRole::kErrorRecord, kKindOf<ErrorRecord>};
  static constexpr bool kLast = true;
};

// The operation's result as a u8 field; the outputs after it follow only when the result
// is not 0.
struct Ok {
  static constexpr FieldShape kShape{kFieldByte, FieldRole::kOk};
};

}  // namespace field

using field::BorrowedHandle;
using field::Buffer;
using field::Bytes;
using field::Destroyed;
using field::Err;
using field::Handle;
using field::NewHandle;
using field::Ok;
using field::OwnedText;
using field::Text;
using field::Zero16;
using field::Zero32;
using U8 = field::Number<std::uint8_t, kFieldByte>;
using U16 = field::Number<std::uint16_t, kFieldUInt16>;
using U32 = field::Number<std::uint32_t, kFieldUInt32>;
using I32 = field::Number<std::int32_t, kFieldInt32>;

namespace frame {

// After and Free are optional; a field that has one has it in this form.
template <typename F>
concept HasAfter = requires {
  &F::After;
};
template <typename F>
concept AfterFits = requires(typename F::Value& value, std::uint32_t result, CallContext& call) {
  F::After(value, result, call);
};
template <typename F>
concept HasFree = requires {
  &F::Free;
};
template <typename F>
concept FreeFits = requires(typename F::Slot& slot) {
  F::Free(slot);
};

// Every field describes itself for the reference (api/handler_row.h); the frame never reads it.
template <typename F>
concept Described = requires {
  { F::kShape } -> std::convertible_to<FieldShape>;
};

}  // namespace frame

// The field protocol. A request field reads its Value off the request (Read) and makes the
// operation's argument from it once every field is read (Arg; a std::tuple gives several);
// a field with After also sees the operation's result, and one with kLast goes after the
// outputs. A reply field's Slot starts value-initialised, the operation fills
// it, Write puts it into the reply and Free, where a field has one, gives back what the
// operation handed over. A constant field writes itself and takes nothing from the operation.
// Each field also states its wire type and role (kShape).
template <typename F>
concept RequestField = requires(TLVReader& reader, typename F::Value& value, CallContext& call) {
  { F::Read(reader) } -> std::same_as<typename F::Value>;
  F::Arg(value, call);
  requires !frame::HasAfter<F> || frame::AfterFits<F>;
  requires frame::Described<F>;
};

template <typename F>
concept ReplyField = requires(TLVWriter& writer, const typename F::Slot& slot, CallContext& call) {
  requires std::default_initializable<typename F::Slot>;
  F::Write(writer, slot, call);
  requires !frame::HasFree<F> || frame::FreeFits<F>;
  requires frame::Described<F>;
};

template <typename F>
concept ConstantField = requires(TLVWriter& writer) {
  F::Write(writer);
  requires frame::Described<F>;
};

namespace frame {

template <typename F>
concept ReplyPart = ReplyField<F> || ConstantField<F>;

// Reply fields, the ok field only first.
template <typename... Fields>
inline constexpr bool kReplyList = (ReplyPart<Fields> && ...);
template <typename... Fields>
inline constexpr bool kReplyList<Ok, Fields...> = (ReplyPart<Fields> && ...);

}  // namespace frame

template <RequestField... Fields>
struct In {};
// clang-format off
template <typename... Fields>
  requires frame::kReplyList<Fields...>
struct Out {};
// clang-format on

template <typename T>
inline constexpr bool kIsRequest = false;
template <typename... Fields>
inline constexpr bool kIsRequest<In<Fields...>> = true;
template <typename T>
concept RequestFields = kIsRequest<T>;

template <typename T>
inline constexpr bool kIsReply = false;
template <typename... Fields>
inline constexpr bool kIsReply<Out<Fields...>> = true;
template <typename T>
concept ReplyFields = kIsReply<T>;

namespace frame {

// The shapes of a row's request or reply fields, in wire order.
template <typename Fields>
inline constexpr std::array<FieldShape, 0> kShapes{};
template <typename... Fields>
inline constexpr std::array<FieldShape, sizeof...(Fields)> kShapes<In<Fields...>>{
    Fields::kShape...};
template <typename... Fields>
inline constexpr std::array<FieldShape, sizeof...(Fields)> kShapes<Out<Fields...>>{
    Fields::kShape...};

}  // namespace frame

namespace frame {

// Storage for one output; frees what the operation handed over, on every way out.
template <typename F>
struct Output {
  typename F::Slot value{};
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if constexpr (HasFree<F>) F::Free(value);
  }
};
struct NoOutput {};

template <typename F>
using OutputOf = std::conditional_t<ConstantField<F>, NoOutput, Output<F>>;

template <typename F>
auto OutParameter(OutputOf<F>& output) {
  if constexpr (ConstantField<F>) {
    return std::tuple<>{};
  } else {
    return std::tuple<typename F::Slot*>{&output.value};
  }
}

template <typename F>
void WriteField(TLVWriter& writer, OutputOf<F>& output, CallContext& call) {
  if constexpr (ConstantField<F>) {
    F::Write(writer);
  } else {
    F::Write(writer, output.value, call);
  }
}

template <typename F>
void AfterCall(typename F::Value& value, std::uint32_t result, CallContext& call) {
  if constexpr (HasAfter<F>) F::After(value, result, call);
}

// What the operation is called with before its own parameters: the call's context, the
// session context or handle registry when it is a member of one, or nothing.
template <typename Op, typename... Args>
inline constexpr bool kTakesCall = std::is_invocable_v<Op&, CallContext&, Args&...>;
template <typename Op, typename... Args>
inline constexpr bool kTakesSession = std::is_invocable_v<Op&, SessionContext&, Args&...>;
template <typename Op, typename... Args>
inline constexpr bool kTakesHandles = std::is_invocable_v<Op&, HandleRegistry&, Args&...>;
template <typename Op, typename... Args>
inline constexpr bool kTakesNothing = std::is_invocable_v<Op&, Args&...>;
template <typename Op, typename... Args>
inline constexpr bool kCallable = kTakesCall<Op, Args...> || kTakesSession<Op, Args...> ||
                                  kTakesHandles<Op, Args...> || kTakesNothing<Op, Args...>;

template <typename Op, typename... Args>
decltype(auto) Call(Op& op, CallContext& call, Args&... args) {
  if constexpr (kTakesCall<Op, Args...>) {
    return std::invoke(op, call, args...);
  } else if constexpr (kTakesSession<Op, Args...>) {
    return std::invoke(op, call.context, args...);
  } else if constexpr (kTakesHandles<Op, Args...>) {
    return std::invoke(op, call.handles, args...);
  } else {
    return std::invoke(op, args...);
  }
}

// Whether an operation takes the parameters in `Parameters` (a std::tuple), and what it
// returns.
template <typename Op, typename Parameters>
struct Invocation {
  static constexpr bool kFits = false;
  using Result = void;
};
// clang-format off
template <typename Op, typename... Parameters>
  requires kCallable<Op, Parameters...>
struct Invocation<Op, std::tuple<Parameters...>> {
  static constexpr bool kFits = true;
  using Result = decltype(Call(std::declval<Op&>(), std::declval<CallContext&>(),
                               std::declval<Parameters&>()...));
};
// clang-format on

template <typename T>
inline constexpr bool kIsTuple = false;
template <typename... Ts>
inline constexpr bool kIsTuple<std::tuple<Ts...>> = true;

// A field whose argument the operation takes last, after its outputs: the error record.
template <typename F>
concept GoesLast = requires {
  requires F::kLast;
};

// The arguments a request field gives the operation, where they go (last, or in request
// order): most give one; a tuple gives its elements.
template <typename F, bool Last, typename A>
auto Arguments(const A& argument) {
  if constexpr (GoesLast<F> != Last) {
    return std::tuple<>{};
  } else if constexpr (kIsTuple<A>) {
    return argument;
  } else {
    return std::tuple<A>{argument};
  }
}

template <typename F>
using ArgOf = decltype(F::Arg(std::declval<typename F::Value&>(), std::declval<CallContext&>()));
template <typename F, bool Last>
using ArgumentsOf = decltype(Arguments<F, Last>(std::declval<ArgOf<F>&>()));

template <typename F>
using OutParameterOf = decltype(OutParameter<F>(std::declval<OutputOf<F>&>()));

template <typename... Tuples>
using Concat = decltype(std::tuple_cat(std::declval<Tuples>()...));

// The parameters a row's operation takes, and the outputs it fills or returns.
template <typename Request, typename Reply>
struct Signature;

template <typename... Requests, typename... Outputs>
struct Signature<In<Requests...>, Out<Ok, Outputs...>> {
  static constexpr bool kOk = true;
  using Parameters = Concat<ArgumentsOf<Requests, false>..., OutParameterOf<Outputs>...,
                            ArgumentsOf<Requests, true>...>;
  using Returned = Concat<OutParameterOf<Outputs>...>;
};

template <typename... Requests, typename... Outputs>
struct Signature<In<Requests...>, Out<Outputs...>> {
  static constexpr bool kOk = false;
  using Parameters = Concat<ArgumentsOf<Requests, false>..., ArgumentsOf<Requests, true>...>;
  using Returned = Concat<OutParameterOf<Outputs>...>;
};

// An operation with an ok field returns its result; one without returns what its outputs
// take: nothing, one value, or a tuple of them.
template <bool Ok, typename Result, typename Returned>
constexpr bool ResultFits() {
  constexpr std::size_t kOutputs = std::tuple_size_v<Returned>;
  if constexpr (Ok) {
    return std::is_convertible_v<Result, std::uint32_t>;
  } else if constexpr (kOutputs == 0) {
    return true;
  } else if constexpr (kOutputs == 1) {
    return std::is_assignable_v<std::remove_pointer_t<std::tuple_element_t<0, Returned>>&, Result>;
  } else if constexpr (requires { std::tuple_size<std::remove_cvref_t<Result>>::value; }) {
    return std::tuple_size_v<std::remove_cvref_t<Result>> == kOutputs;
  } else {
    return false;
  }
}

template <typename Request, typename Reply, typename Op>
struct Fit {
  using Form = Signature<Request, Reply>;
  using Called = Invocation<Op, typename Form::Parameters>;
  static constexpr bool kParameters = Called::kFits;
  static constexpr bool kResult =
      kParameters && ResultFits<Form::kOk, typename Called::Result, typename Form::Returned>();
};

// Hands a returned value (or tuple of values) to the outputs that take one.
template <typename... Fields, typename Result>
void StoreReturned(std::tuple<OutputOf<Fields>...>& outputs, Result&& result) {
  auto slots = std::apply(
      [](auto&... output) { return std::tuple_cat(OutParameter<Fields>(output)...); }, outputs);
  if constexpr (std::tuple_size_v<decltype(slots)> == 1) {
    *std::get<0>(slots) = std::forward<Result>(result);
  } else if constexpr (std::tuple_size_v<decltype(slots)> > 1) {
    std::apply([&](auto*... slot) { std::apply([&](auto&&... v) { ((*slot = v), ...); }, result); },
               slots);
  }
}

template <typename Request, typename Reply, SessionLock Lock>
struct Frame;

template <typename... Requests, typename... Replies, SessionLock Lock>
struct Frame<In<Requests...>, Out<Replies...>, Lock> {
  template <typename Op>
  static void Run(CallContext& call, TLVReader& request, TLVWriter& reply, Op&& op) {
    std::optional<SessionContext::LockGuardRelease> guard;
    if constexpr (Lock == SessionLock::kHeld) guard.emplace(call.context);

    // Braced lists evaluate in order: every field is read, then every handle resolved.
    std::tuple<typename Requests::Value...> values{Requests::Read(request)...};
    auto resolved = std::apply(
        [&](auto&... value) {
          return std::tuple<decltype(Requests::Arg(value, call))...>{Requests::Arg(value, call)...};
        },
        values);
    Respond(call, reply, values, resolved, op, std::type_identity<Out<Replies...>>{});
  }

 private:
  // The resolved arguments that go in request order (Last false) or last.
  template <bool Last, typename Resolved>
  static auto Place(const Resolved& resolved) {
    return std::apply(
        [](const auto&... argument) {
          return std::tuple_cat(Arguments<Requests, Last>(argument)...);
        },
        resolved);
  }

  template <typename Values, typename Resolved, typename Op, typename... Outputs>
  static void Respond(CallContext& call, TLVWriter& reply, Values& values, const Resolved& resolved,
                      Op& op, std::type_identity<Out<Ok, Outputs...>>) {
    std::tuple<OutputOf<Outputs>...> outputs;
    auto parameters = std::tuple_cat(
        Place<false>(resolved),
        std::apply([](auto&... output) { return std::tuple_cat(OutParameter<Outputs>(output)...); },
                   outputs),
        Place<true>(resolved));
    const auto result = static_cast<std::uint32_t>(
        std::apply([&](auto&&... parameter) { return Call(op, call, parameter...); }, parameters));
    Finish(values, result, call);
    reply.WriteUInt8Field(static_cast<std::uint8_t>(result));
    if (result == 0) return;
    std::apply([&](auto&... output) { (WriteField<Outputs>(reply, output, call), ...); }, outputs);
  }

  template <typename Values, typename Resolved, typename Op, typename... Outputs>
  static void Respond(CallContext& call, TLVWriter& reply, Values& values, const Resolved& resolved,
                      Op& op, std::type_identity<Out<Outputs...>>) {
    std::tuple<OutputOf<Outputs>...> outputs;
    auto args = std::tuple_cat(Place<false>(resolved), Place<true>(resolved));
    using Result =
        decltype(std::apply([&](auto&&... argument) { return Call(op, call, argument...); }, args));
    if constexpr (std::is_void_v<Result>) {
      std::apply([&](auto&&... argument) { Call(op, call, argument...); }, args);
    } else {
      StoreReturned<Outputs...>(
          outputs,
          std::apply([&](auto&&... argument) { return Call(op, call, argument...); }, args));
    }
    Finish(values, 1, call);
    std::apply([&](auto&... output) { (WriteField<Outputs>(reply, output, call), ...); }, outputs);
  }

  template <typename Values>
  static void Finish(Values& values, std::uint32_t result, CallContext& call) {
    std::apply([&](auto&... value) { (AfterCall<Requests>(value, result, call), ...); }, values);
  }
};

template <typename Request, typename Reply, SessionLock Lock, auto Operation>
void Handler(CallContext& call, TLVReader& request, TLVWriter& reply) {
  Frame<Request, Reply, Lock>::Run(call, request, reply, Operation);
}

}  // namespace frame

template <Opcode Code, RequestFields Request, ReplyFields Reply, auto Operation,
          SessionLock Lock = SessionLock::kNone>
constexpr HandlerRow Row() {
  using Fit = frame::Fit<Request, Reply, decltype(Operation)>;
  static_assert(Fit::kParameters,
                "the operation does not take the row's fields: the call's context if it asks "
                "for it (or the session context or handle registry it is a member of), one "
                "argument per request field in request order (two for bytes: data and length) "
                "but the error record, a pointer to each output after an ok field, then the "
                "error record (Err)");
  static_assert(!Fit::kParameters || Fit::kResult,
                "the operation's result does not fit the row: with an ok field it returns the "
                "result, without one the outputs (none, one value or a tuple of them)");
  OpcodeHandler handler = nullptr;
  if constexpr (Fit::kResult) handler = &frame::Handler<Request, Reply, Lock, Operation>;
  return {Code, OpcodeName(Code), handler, Lock, frame::kShapes<Request>, frame::kShapes<Reply>};
}

}  // namespace tzv

// Messages and errors of the JPEG 2000 engine.
//
// A reporting site builds an rvu_warning or rvu_error on its own stack with a
// lead-in text, adds text pieces and numbers, and lets it go out of scope.  A
// warning then simply ends; an error ends the current engine operation by
// throwing the integer 1 (through the process terminator).  The texts go to a
// process-wide handler of each kind; with no handler installed they are
// dropped.
//
// Inside the engine an allocation failure travels as std::bad_alloc; where an
// error is kept as an integer code it is stored as RVU_MEMORY_EXCEPTION
// ('rvuM').
#pragma once

#include <cstddef>

#include <cstdint>

namespace rvu_core {

// 'rvuM': the stored code of an allocation failure.
constexpr int RVU_MEMORY_EXCEPTION =
    static_cast<int>((uint32_t('r') << 24) | (uint32_t('v') << 16) |
                     (uint32_t('u') << 8) | uint32_t('M'));

// Abstract text sink.  The base does nothing with what it is given; message
// handlers derive from it and collect the text.
class rvu_message {
 public:
  rvu_message() = default;
  rvu_message(const rvu_message&) = delete;
  rvu_message& operator=(const rvu_message&) = delete;
  // Errors leave their destructor by throwing, so the whole family allows it.
  virtual ~rvu_message() noexcept(false) {}

  // Adds a NUL-terminated UTF-16 text piece.
  virtual void add_text(const char16_t* text) { (void)text; }
  // Adds a NUL-terminated 8-bit text piece.
  virtual void add_text(const char* text) { (void)text; }
  // Passes on what has been collected; `complete` is true at the end of a
  // message.
  virtual void deliver(bool complete) { (void)complete; }
  // A new message starts.
  virtual void begin_message() {}

  // Number and text insertion; each returns the message so insertions chain.
  rvu_message& operator<<(int value);
  rvu_message& operator<<(unsigned value);
  rvu_message& operator<<(float value);
  rvu_message& operator<<(const char* text) {
    add_text(text);
    return *this;
  }
  rvu_message& operator<<(const char16_t* text) {
    add_text(text);
    return *this;
  }

  // Integers are written in hexadecimal (without "0x") while set.
  bool hex_numbers = false;
};

// Shared behaviour of warnings and errors: forwarding to the handler taken at
// construction, and "<#>" placeholder substitution.
class rvu_message_base : public rvu_message {
 public:
  using rvu_message::add_text;
  void add_text(const char16_t* text) override;
  void add_text(const char* text) override;
  void deliver(bool complete) override;
  void begin_message() override {}

 protected:
  rvu_message_base(rvu_message* handler, const char* lead_in);

  rvu_message* handler;
  // Argument strings that replace "<#>" pieces: each NUL-terminated, the
  // sequence ended by an empty string.  Null when there are none.
  const char* narrow_args = nullptr;
  const char16_t* wide_args = nullptr;
};

class rvu_warning : public rvu_message_base {
 public:
  explicit rvu_warning(const char* lead_in = "");
  ~rvu_warning() noexcept(false) override;
};

class rvu_error : public rvu_message_base {
 public:
  explicit rvu_error(const char* lead_in = "");
  // Delivers the message and throws the integer 1.  While another exception
  // is already unwinding the stack it delivers and returns instead, since a
  // second exception would end the process; the operation is ending anyway.
  ~rvu_error() noexcept(false) override;
};

// Installs the process-wide handler of warnings or errors (null removes it);
// returns the previous one.  The handler must outlive every message made
// while it is installed.  Install before any thread reports.
rvu_message* rvu_customize_warnings(rvu_message* handler);
rvu_message* rvu_customize_errors(rvu_message* handler);

// Lead-in texts of the engine's messages.
constexpr const char* RVU_CORE_ERROR = "Ruvello Core Error:\n";
constexpr const char* RVU_CORE_WARNING = "Ruvello Core Warning:\n";
constexpr const char* RVU_FF_ERROR = "Error in Ruvello File Format Support:\n";
constexpr const char* RVU_FF_WARNING =
    "Warning in Ruvello File Format Support:\n";
constexpr const char* RVU_RD_ERROR = "Error in Ruvello Region Decompressor:\n";

}  // namespace rvu_core

namespace rv_core_local {

// Ends an engine operation after an error.
class rv_process_terminator {
 public:
  constexpr rv_process_terminator() {}
  virtual ~rv_process_terminator() {}
  // Throws the integer 1.
  [[noreturn]] virtual void abort_operation();
};

extern rv_process_terminator rv_terminator;

// A process-wide singly linked list of storage blocks, each given back when
// the list is released; the process's list is released at exit.  Nothing
// in the engine adds to it today, so it is empty then.
class rv_storage_block_list {
 public:
  constexpr rv_storage_block_list() {}
  rv_storage_block_list(const rv_storage_block_list&) = delete;
  rv_storage_block_list& operator=(const rv_storage_block_list&) = delete;
  ~rv_storage_block_list() { release(); }
  // A new block of `bytes` bytes on the list (aligned for any object);
  // throws std::bad_alloc.
  void* add_block(size_t bytes);
  // Gives back every block, most recently added first.
  void release();
  int count() const;

 private:
  struct alignas(16) link {
    link* next;
  };
  link* head = nullptr;
};

extern rv_storage_block_list rv_block_list;
extern rvu_core::rvu_message* rv_warning_handler;
extern rvu_core::rvu_message* rv_error_handler;

// Ends a reporting function after its rvu_error has gone out of scope.  Only
// reached when the error could not throw from its destructor (another
// exception was unwinding); the function still must not carry on.
[[noreturn]] inline void rv_error_ended() { rv_terminator.abort_operation(); }

// Rethrows a stored error code: RVU_MEMORY_EXCEPTION as std::bad_alloc, any
// other value as an int holding the code.
[[noreturn]] void rv_raise_code(int code);

// Inside a catch block: the integer code of the exception being handled
// (the int itself, RVU_MEMORY_EXCEPTION for std::bad_alloc); anything else is
// rethrown.
int rv_current_exception_code();

}  // namespace rv_core_local

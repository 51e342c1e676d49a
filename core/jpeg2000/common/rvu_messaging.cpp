/*
 * Carries engine messages from a reporting site to a process-wide handler, and turns errors into
 * exceptions and back into integer codes. Inserted numbers become text and take the same add_text
 * path as strings, which forwards to the handler captured at construction. The destructor marks
 * the message complete, and for an error then throws unless the stack is already unwinding.
 */
#include "core/jpeg2000/common/rvu_messaging.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace rv_core_local {

// The constexpr constructor makes this constant-initialized, so it is usable even from other
// files' static initializers.
rv_process_terminator rv_terminator;
rvu_core::rvu_message* rv_warning_handler = nullptr;
rvu_core::rvu_message* rv_error_handler = nullptr;

void rv_process_terminator::abort_operation() { throw int(1); }

rv_storage_block_list rv_block_list;

void* rv_storage_block_list::add_block(size_t bytes) {
  // The header is 16 bytes, so a request within 16 of the size_t maximum would otherwise wrap to a
  // tiny allocation.
  if (bytes > size_t(-1) - sizeof(link)) throw std::bad_alloc();
  link* l = static_cast<link*>(::operator new(sizeof(link) + bytes));
  l->next = head;
  head = l;
  // Skips the header; its 16-byte size keeps the caller's data 16-byte aligned.
  return l + 1;
}

void rv_storage_block_list::release() {
  while (head != nullptr) {
    // Read before the delete, because the link lives inside the block being freed.
    link* next = head->next;
    ::operator delete(head);
    head = next;
  }
}

int rv_storage_block_list::count() const {
  int n = 0;
  for (const link* l = head; l != nullptr; l = l->next) n++;
  return n;
}

namespace {
// The allocation failure rethrown from a stored code.
class rv_bad_alloc : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};
}  // namespace

void rv_raise_code(int code) {
  if (code == rvu_core::RVU_MEMORY_EXCEPTION) throw rv_bad_alloc();
  throw code;
}

int rv_current_exception_code() {
  try {
    // Rethrows the exception in flight; with none being handled, this calls std::terminate.
    throw;
  } catch (int code) {
    return code;
  } catch (const std::bad_alloc&) {
    return rvu_core::RVU_MEMORY_EXCEPTION;
  }
}

}  // namespace rv_core_local

namespace rvu_core {

using namespace rv_core_local;

// ---------------------------------------------------------------------------
// Number insertion

rvu_message& rvu_message::operator<<(int value) {
  char buf[80];
  std::snprintf(buf, sizeof(buf), hex_numbers ? "%x" : "%d", value);
  add_text(buf);
  return *this;
}

rvu_message& rvu_message::operator<<(unsigned value) {
  char buf[80];
  std::snprintf(buf, sizeof(buf), hex_numbers ? "%x" : "%u", value);
  add_text(buf);
  return *this;
}

rvu_message& rvu_message::operator<<(float value) {
  char buf[80];
  // The longest float takes 47 characters (sign, 39 digits, point, 6 decimals), so 80 suffice.
  std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(value));
  add_text(buf);
  return *this;
}

// ---------------------------------------------------------------------------
// Warnings and errors

rvu_message_base::rvu_message_base(rvu_message* handler, const char* lead_in)
    : handler(handler) {
  if (handler != nullptr) handler->begin_message();
  if (lead_in != nullptr && *lead_in != '\0') add_text(lead_in);
}

void rvu_message_base::add_text(const char16_t* text) {
  if (handler != nullptr) handler->add_text(text);
}

void rvu_message_base::add_text(const char* text) {
  if (handler == nullptr) return;
  // Only a piece that is exactly "<#>" is replaced. With arguments "a\0b\0\0", two placeholders
  // give a and b; a third meets the empty string and is passed on literally.
  if (std::strcmp(text, "<#>") == 0) {
    if (narrow_args != nullptr) {
      if (*narrow_args != '\0') {
        handler->add_text(narrow_args);
        narrow_args += std::strlen(narrow_args) + 1;
        return;
      }
    } else if (wide_args != nullptr) {
      if (*wide_args != 0) {
        handler->add_text(wide_args);
        while (*wide_args != 0) wide_args++;
        wide_args++;
        return;
      }
    }
  }
  handler->add_text(text);
}

// Ignores its argument: only the destructors report a message as complete.
void rvu_message_base::deliver(bool) {
  if (handler != nullptr) handler->deliver(false);
}

rvu_warning::rvu_warning(const char* lead_in)
    : rvu_message_base(rv_warning_handler, lead_in) {}

rvu_warning::~rvu_warning() noexcept(false) {
  if (handler != nullptr) handler->deliver(true);
}

rvu_error::rvu_error(const char* lead_in)
    : rvu_message_base(rv_error_handler, lead_in) {}

rvu_error::~rvu_error() noexcept(false) {
  if (handler != nullptr) handler->deliver(true);
  // A second exception while one is unwinding would end the process.
  if (std::uncaught_exceptions() == 0) rv_terminator.abort_operation();
}

rvu_message* rvu_customize_warnings(rvu_message* handler) {
  rvu_message* old = rv_warning_handler;
  rv_warning_handler = handler;
  return old;
}

rvu_message* rvu_customize_errors(rvu_message* handler) {
  rvu_message* old = rv_error_handler;
  rv_error_handler = handler;
  return old;
}

}  // namespace rvu_core

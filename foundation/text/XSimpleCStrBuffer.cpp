#include "foundation/text/XSimpleCStrBuffer.h"

#include <cstdio>
#include <cstdlib>

char* XSimpleCStrBuffer::Resize(uint64_t bytes) {
  if (m_ptr && bytes == m_size)
    return m_ptr;
  Free();
  m_ptr = static_cast<char*>(std::malloc(bytes ? bytes : 1));
  if (!m_ptr) {
    // Views are taken of texts that already live in memory; a machine that cannot
    // give a few times their size again has nothing left to run on.
    std::fputs("Out of memory while converting a text\n", stderr);
    std::abort();
  }
  m_size = bytes;
  return m_ptr;
}

void XSimpleCStrBuffer::Free() {
  std::free(m_ptr);
  m_ptr = nullptr;
  m_size = 0;
}

#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/containers/XMemBuffer.h"

class XEvent;

// A socket with a receive buffer in front: the HTTP client reads its header block one
// byte at a time, and this turns those reads into one receive of up to 32 KB.
template <class Base>
class XTCPSocketBuffered : public Base {
 public:
  static constexpr int kBufferSize = 32768;

  explicit XTCPSocketBuffered(int timeoutMs) : Base(timeoutMs) {}
  ~XTCPSocketBuffered() override { XTCPSocketBuffered::Close(); }

  void Close() override {
    Base::Close();
    m_fill = 0;
    m_position = 0;
  }

  int Recv(void* destination, int length, const XEvent* abortEvent) override {
    if (length <= 0) return 0;
    if (m_position >= m_fill) {
      if (!m_buffer.data && !m_buffer.Alloc(kBufferSize)) {
        errno = ENOMEM;
        return -1;
      }
      const int got = Base::Recv(m_buffer.data, kBufferSize, abortEvent);
      if (got <= 0) return got;
      m_fill = got;
      m_position = 0;
    }
    const int count = std::min(length, m_fill - m_position);
    std::memcpy(destination, m_buffer.data + m_position, static_cast<size_t>(count));
    m_position += count;
    return count;
  }

  // Bytes received from the peer and not yet handed out.
  int BufferedCount() const { return m_fill - m_position; }

 protected:
  XMemBuffer m_buffer;
  int m_fill = 0;
  int m_position = 0;
};

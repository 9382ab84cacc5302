// Test side of the simulated modem: the slave end of its pty, driven with plain POSIX I/O, plus a fixture
// that starts a modem for each test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tools/simmodem/simmodem.h"

namespace simtest {

using namespace std::chrono_literals;
using simmodem::Millis;

class Port {
 public:
  explicit Port(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ >= 0) {
      termios t{};
      ::tcgetattr(fd_, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  ~Port() { Close(); }
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void Write(std::string_view s) {
    while (!s.empty()) {
      ssize_t w = ::write(fd_, s.data(), s.size());
      if (w > 0) {
        s.remove_prefix(static_cast<size_t>(w));
      } else {
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      }
    }
  }

  // Reads until the bytes gathered so far contain `text`; returns everything up to and including it (the
  // rest stays for the next read). Empty on time-out, and then the bytes stay too.
  std::string ReadUntil(std::string_view text, Millis timeout = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t at = buf_.find(text);
      if (at != std::string::npos) {
        std::string r = buf_.substr(0, at + text.size());
        buf_.erase(0, at + text.size());
        return r;
      }
      if (!Fill(deadline)) return {};
    }
  }

  // Reads up to `start`, then the rest of that line; returns the line (from `start` on, CR LF included).
  std::string ReadLine(std::string_view start, Millis timeout = 3000ms) {
    if (ReadUntil(start, timeout).empty()) return {};
    return std::string(start) + ReadUntil("\r\n", timeout);
  }

  // Reads one answer: everything up to and including a final result ("0\r", "4\r", "+CME ERROR: n\r",
  // "+CMS ERROR: n\r", another numeric result, or the "> \r" prompt).
  std::string ReadAnswer(Millis timeout = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      size_t end = FinalEnd();
      if (end != std::string::npos) {
        std::string r = buf_.substr(0, end);
        buf_.erase(0, end);
        return r;
      }
      if (!Fill(deadline)) return "<timeout:" + buf_ + ">";
    }
  }

  // Sends "text\r" and returns its answer.
  std::string Cmd(std::string_view text, Millis timeout = 3000ms) {
    Write(std::string(text) + "\r");
    return ReadAnswer(timeout);
  }

  // Whatever arrives within the time (used only to show that nothing arrives).
  std::string Drain(Millis time) {
    auto deadline = std::chrono::steady_clock::now() + time;
    while (Fill(deadline)) {
    }
    std::string r = std::move(buf_);
    buf_.clear();
    return r;
  }

 private:
  bool Fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char tmp[1024];
    ssize_t r = ::read(fd_, tmp, sizeof tmp);
    if (r > 0) buf_.append(tmp, static_cast<size_t>(r));
    return true;
  }

  // End of the first final result in the buffer, or npos.
  size_t FinalEnd() const {
    size_t lineStart = 0;
    for (size_t i = 0; i < buf_.size(); ++i) {
      if (buf_[i] == '\n') {
        lineStart = i + 1;
        continue;
      }
      if (buf_[i] != '\r') continue;
      if (i + 1 < buf_.size() && buf_[i + 1] == '\n') continue;
      std::string_view line(buf_.data() + lineStart, i - lineStart);
      bool numeric = !line.empty() && line.size() <= 2 &&
                     line.find_first_not_of("0123456789") == std::string_view::npos;
      if (numeric || line.rfind("+CME ERROR: ", 0) == 0 || line.rfind("+CMS ERROR: ", 0) == 0 || line == "> ")
        return i + 1;
      lineStart = i + 1;
    }
    return std::string::npos;
  }

  int fd_ = -1;
  std::string buf_;
};

class ModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(modem.Start(&error)) << error;
    port = std::make_unique<Port>(modem.SlavePath());
    ASSERT_TRUE(port->ok());
  }
  void TearDown() override {
    port.reset();
    modem.Stop();
  }
  // Switches on the reports the driver's initialisation switches on.
  void Init() {
    ASSERT_EQ(port->Cmd("AT+CMEE=1;+CRC=1;+CREG=1;+CMGF=0;+CCWA=1;+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1"), "0\r");
    ASSERT_EQ(port->Cmd("AT+CLIP=1;+CLIR=0"), "0\r");
    ASSERT_EQ(port->Cmd("AT@VYKCSQ=1;+ENCSQ=1"), "0\r");
  }

  simmodem::SimModem modem;
  std::unique_ptr<Port> port;
};

}  // namespace simtest

/*
 * Owns one descriptor and closes it on destruction or Reset; Take hands it out without closing it.
 */
#pragma once

#include <unistd.h>
#include <utility>

// A file descriptor closed on every way out.
class TFd
{
public:
    explicit TFd(int AFd = -1) : FFd(AFd) {}
    ~TFd() { Reset(); }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    int Get() const { return FFd; }
    int Take() { return std::exchange(FFd, -1); }
    void Reset(int AFd = -1)
    {
        // Negative values mean no descriptor, so they are never closed.
        if (FFd >= 0)
            ::close(FFd);
        FFd = AFd;
    }

private:
    int FFd;
};

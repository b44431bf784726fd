// Interpolated reads and the threaded resampler of CxImage.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "image/CxImage.h"

bool CxImage::MapOverflow(int32_t& x, int32_t& y, int overflow) const {
    int32_t w = static_cast<int32_t>(m_width), h = static_cast<int32_t>(m_height);
    if (x >= 0 && y >= 0 && x < w && y < h) return true;
    switch (overflow) {
        case OM_WRAP:
            x = ((x % w) + w) % w;
            y = ((y % h) + h) % h;
            return true;
        case OM_MIRROR: {
            auto mirror = [](int32_t v, int32_t n) {
                int32_t period = 2 * n;
                v = ((v % period) + period) % period;
                return v < n ? v : period - 1 - v;
            };
            x = mirror(x, w);
            y = mirror(y, h);
            return true;
        }
        case OM_REPEAT:
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
            return true;
        default: return false;
    }
}

RGBQUAD CxImage::GetOverflowPixel(int32_t x, int32_t y, int overflow, const RGBQUAD* replacement) const {
    if (MapOverflow(x, y, overflow)) return GetPixelColor(x, y, true);
    if (overflow == OM_TRANSPARENT) return RGBQUAD{0, 0, 0, 0};
    if (replacement) return *replacement;
    return RGBQUAD{255, 255, 255, 0};
}

namespace {

// Cubic convolution weight with a = -0.5 (Catmull-Rom): smooth, and exact on the sample
// points, so a picture resampled to its own grid comes back unchanged.
float CubicWeight(float t) {
    t = std::fabs(t);
    if (t <= 1.0f) return (1.5f * t - 2.5f) * t * t + 1.0f;
    if (t < 2.0f) return ((-0.5f * t + 2.5f) * t - 4.0f) * t + 2.0f;
    return 0.0f;
}

uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// Weighted sums of pixels. With an alpha plane the colours are summed weighted by their
// alpha as well: a transparent pixel's colour is whatever its maker left there (black, as
// often as not) and must not bleed into the opaque ones beside it.
struct ColourSum {
    bool withAlpha = false;
    float colour[3] = {0, 0, 0};  // blue, green, red, each weighted by weight x alpha
    float plain[3] = {0, 0, 0};   // the same weighted by weight alone
    float alpha = 0;              // sum of weight x alpha
    float weights = 0;            // sum of weights

    void Add(float weight, const RGBQUAD& c) {
        const float channels[3] = {float(c.rgbBlue), float(c.rgbGreen), float(c.rgbRed)};
        const float a = withAlpha ? c.rgbReserved / 255.0f : 1.0f;
        for (int i = 0; i < 3; ++i) {
            colour[i] += weight * a * channels[i];
            plain[i] += weight * channels[i];
        }
        alpha += weight * a;
        weights += weight;
    }
    RGBQUAD Result() const {
        if (weights == 0) return RGBQUAD{};
        // Where (almost) everything is transparent the plain mean is as good as any.
        const bool covered = alpha > weights * (0.5f / 255.0f);
        RGBQUAD out;
        out.rgbBlue = ToByte(covered ? colour[0] / alpha : plain[0] / weights);
        out.rgbGreen = ToByte(covered ? colour[1] / alpha : plain[1] / weights);
        out.rgbRed = ToByte(covered ? colour[2] / alpha : plain[2] / weights);
        out.rgbReserved = ToByte(255.0f * alpha / weights);
        return out;
    }
};

}  // namespace

RGBQUAD CxImage::GetPixelColorInterpolated(float x, float y, int method, int overflow,
                                           const RGBQUAD* replacement) const {
    if (!IsValid()) return RGBQUAD{};
    if (method == IM_NEAREST_NEIGHBOUR) {
        return GetOverflowPixel(static_cast<int32_t>(std::floor(x + 0.5f)), static_cast<int32_t>(std::floor(y + 0.5f)),
                                overflow, replacement);
    }
    int32_t x0 = static_cast<int32_t>(std::floor(x)), y0 = static_cast<int32_t>(std::floor(y));
    float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    ColourSum sum;
    sum.withAlpha = AlphaIsValid() || overflow == OM_TRANSPARENT;
    if (method == IM_BILINEAR) {
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                sum.Add((i ? fx : 1 - fx) * (j ? fy : 1 - fy), GetOverflowPixel(x0 + i, y0 + j, overflow, replacement));
    } else {
        // Every other method is bicubic over the 4 x 4 neighbourhood.
        float wx[4], wy[4];
        for (int i = 0; i < 4; ++i) {
            wx[i] = CubicWeight(fx - static_cast<float>(i - 1));
            wy[i] = CubicWeight(fy - static_cast<float>(i - 1));
        }
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
                sum.Add(wx[i] * wy[j], GetOverflowPixel(x0 + i - 1, y0 + j - 1, overflow, replacement));
    }
    return sum.Result();
}

RGBQUAD CxImage::GetAreaColorInterpolated(float xc, float yc, float w, float h, int method, int overflow,
                                          const RGBQUAD* replacement) const {
    if (!IsValid()) return RGBQUAD{};
    if (w <= 1.0f && h <= 1.0f) return GetPixelColorInterpolated(xc, yc, method, overflow, replacement);
    w = std::max(w, 1.0f);
    h = std::max(h, 1.0f);
    // Source pixel i covers [i - 0.5, i + 0.5].
    float left = xc - w / 2, right = xc + w / 2, bottom = yc - h / 2, top = yc + h / 2;
    int32_t i0 = static_cast<int32_t>(std::floor(left + 0.5f)), i1 = static_cast<int32_t>(std::ceil(right - 0.5f));
    int32_t j0 = static_cast<int32_t>(std::floor(bottom + 0.5f)), j1 = static_cast<int32_t>(std::ceil(top - 0.5f));
    ColourSum sum;
    sum.withAlpha = AlphaIsValid() || overflow == OM_TRANSPARENT;
    for (int32_t j = j0; j <= j1; ++j) {
        float cy = std::min(top, j + 0.5f) - std::max(bottom, j - 0.5f);
        if (cy <= 0) continue;
        for (int32_t i = i0; i <= i1; ++i) {
            float cx = std::min(right, i + 0.5f) - std::max(left, i - 0.5f);
            if (cx <= 0) continue;
            sum.Add(cx * cy, GetOverflowPixel(i, j, overflow, replacement));
        }
    }
    if (sum.weights <= 0) return GetPixelColorInterpolated(xc, yc, method, overflow, replacement);
    return sum.Result();
}

bool CxImage::Resample2(int32_t newWidth, int32_t newHeight, int method, int overflow, CxImage* destination,
                        bool disableAveraging) {
    m_lastResampleThreads = 0;
    if (newWidth < 1 || newHeight < 1 || !IsValid()) return false;
    if (static_cast<uint32_t>(newWidth) == m_width && static_cast<uint32_t>(newHeight) == m_height) {
        if (destination) destination->Copy(*this);
        return true;
    }
    float sx = static_cast<float>(m_width) / static_cast<float>(newWidth);
    float sy = static_cast<float>(m_height) / static_cast<float>(newHeight);

    // A palette picture is resampled in true colour: the mixed colours of a smaller or
    // smoother picture are mostly not in its palette, and forcing them back posterises
    // it. A grey palette gives the full ramp of greys.
    const bool indexed = IsIndexed();
    const bool grey = indexed && IsGrayScale();
    CxImage result;
    if (!result.Create(static_cast<uint32_t>(newWidth), static_cast<uint32_t>(newHeight), grey ? 8 : 24, m_type)) {
        m_lastError = result.m_lastError;
        return false;
    }
    result.m_jpegQuality = m_jpegQuality;
    if (AlphaIsValid() && !result.AlphaCreate()) {
        m_lastError = result.m_lastError;
        return false;
    }

    const bool averaging = !(sx <= 1.0f && sy <= 1.0f) && !disableAveraging;
    auto rowFunction = [&](int32_t y) {
        float srcY = (static_cast<float>(y) + 0.5f) * sy - 0.5f;
        uint8_t* row = result.GetBits(static_cast<uint32_t>(y));
        uint8_t* alphaRow = result.AlphaIsValid() ? result.AlphaGetRow(static_cast<uint32_t>(y)) : nullptr;
        for (int32_t x = 0; x < newWidth; ++x) {
            float srcX = (static_cast<float>(x) + 0.5f) * sx - 0.5f;
            const RGBQUAD c = averaging ? GetAreaColorInterpolated(srcX, srcY, sx, sy, method, overflow)
                                        : GetPixelColorInterpolated(srcX, srcY, method, overflow);
            if (grey) {
                row[x] = c.rgbRed;
            } else {
                row[3 * x] = c.rgbBlue;
                row[3 * x + 1] = c.rgbGreen;
                row[3 * x + 2] = c.rgbRed;
            }
            if (alphaRow) alphaRow[x] = c.rgbReserved;
        }
    };

    std::atomic<int32_t> nextRow{0};
    auto rowLoop = [&] {
        for (int32_t y = nextRow.fetch_add(1); y < newHeight; y = nextRow.fetch_add(1)) {
            SetProgress(static_cast<uint32_t>(static_cast<int64_t>(y) * 100 / newHeight));
            if (GetEscape()) break;
            rowFunction(y);
        }
    };
    // One extra thread per 64 rows, up to the allowed count; small pictures stay on this one.
    uint32_t workers = std::min(static_cast<uint32_t>(newHeight) / 64, m_maxThreads);
    if (workers > 1) {
        std::vector<std::thread> threads;
        threads.reserve(workers - 1);
        try {
            for (uint32_t i = 1; i < workers; ++i) threads.emplace_back(rowLoop);
        } catch (const std::system_error&) {
            nextRow.store(newHeight);
            for (std::thread& t : threads) t.join();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed");
        }
        rowLoop();
        for (std::thread& t : threads) t.join();
        m_lastResampleThreads = workers;
    } else {
        rowLoop();
        m_lastResampleThreads = 1;
    }
    if (GetEscape()) return false;

    CxImage& target = destination ? *destination : *this;
    uint32_t keepThreads = target.m_maxThreads;
    target.Transfer(result);
    target.m_maxThreads = keepThreads;
    target.m_lastResampleThreads = m_lastResampleThreads;
    return true;
}

// core::Image and OpenCV's matrices, for the tests and benchmarks that measure the kernels
// against OpenCV: views (no copies) and channel planes.
#pragma once

#include <opencv2/core.hpp>

#include "core/Image.h"

namespace support
{

// The pixels of img as an 8-bit 4-channel matrix, sharing them.
inline cv::Mat matOf(const core::Image& img)
{
    return cv::Mat(img.height, img.width, CV_8UC4, img.data());
}

// A new image with the pixels of m (8-bit, 4 channels).
inline std::shared_ptr<core::Image> imageOf(const cv::Mat& m)
{
    auto img = core::makeImage(m.cols, m.rows, nullptr);
    cv::Mat view = matOf(*img);
    m.copyTo(view);
    return img;
}

} // namespace support

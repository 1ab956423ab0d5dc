// The downloader's window icon: the product's shield with an arrow pointing down, drawn in code.
#pragma once

#include <QIcon>

namespace downloader {

QIcon downloader_icon();

}  // namespace downloader

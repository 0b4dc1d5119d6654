/*
 * Keeps one loaded price list and replaces it when the file's identity changes. Callers share the
 * list by pointer, so one still in use outlives its replacement.
 */
#include "app/core/costs/price_list_file.h"

#include <sys/stat.h>

namespace pagorix::app {
namespace {

// A file that cannot be examined has the identity "none", so its disappearance and return both
// count as changes.
std::string Identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "none";
  return std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) +
         "." + std::to_string(info.st_mtim.tv_nsec);
}

}  // namespace

TPriceListFile::TPriceListFile(std::string path) : path_(std::move(path)) {}

std::shared_ptr<const TPriceList> TPriceListFile::Current(std::string* problem) {
  if (problem) problem->clear();
  const std::string identity = Identity(path_);
  if (list_ && identity == seen_) return list_;
  // Noted before loading, so a faulty file is reported once, and a change made during the read
  // shows at the next call.
  seen_ = identity;
  try {
    list_ = std::make_shared<const TPriceList>(TPriceList::Load(path_));
  } catch (const EPriceListError& error) {
    // An empty list takes the place of the earlier one, so old prices do not linger.
    list_ = std::make_shared<const TPriceList>();
    if (problem) *problem = error.what();
  }
  return list_;
}

std::string PriceListProblemNotice(const std::string& problem) {
  return "Прайс-лист не применяется: " + problem +
         ". Пока он не исправлен, стоимость новых заданий не считается; она будет посчитана при запуске "
         "программы после исправления.";
}

}  // namespace pagorix::app

/*
 * Builds the service's settings from one INI file: the install-settings loaders read the scheduler
 * options and code page from this file's section, and the queue list is split here.
 */
#include "app/core/service/service_settings.h"

#include <filesystem>
#include <system_error>

#include "platform/ini_file.h"

namespace pagorix::app {
namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The blank added at the end pushes the last word out inside the loop.
  for (char c : text + ' ') {
    if (c != ' ' && c != '\t') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  return words;
}

}  // namespace

TServiceSettings LoadServiceSettings(const std::string& path) {
  TServiceSettings settings;
  std::error_code error;
  // LoadJobLogCodePage throws for a missing file, so the defaults must be returned before it.
  if (!std::filesystem::exists(path, error)) return settings;
  settings.options = LoadInstallOptions(path, kServiceSection);
  settings.job_log_code_page = LoadJobLogCodePage(path, kServiceSection);
  const platform::TIniFile ini(path);
  settings.queues = Words(ini.ReadString(kServiceSection, "Queues", ""));
  return settings;
}

}  // namespace pagorix::app

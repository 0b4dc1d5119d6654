#include "dataset/DatabaseError.h"

namespace pagorix::dataset {

void Abort() { throw EAbort(); }

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

std::string FormatMessage(std::string_view format, std::string_view argument) {
  std::string text(format);
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

}  // namespace pagorix::dataset

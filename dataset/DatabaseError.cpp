/*
 * Both functions leave only by throwing; a component without a name adds no prefix to the message.
 */
#include "dataset/DatabaseError.h"

namespace pagorix::dataset {

void Abort() { throw EAbort(); }

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

}  // namespace pagorix::dataset

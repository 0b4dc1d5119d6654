#include "tools/dbftool/eval_command.h"

#include <stdexcept>

namespace pagorix::tools {

int RunEval(const std::vector<std::string>&) { throw std::runtime_error("eval is not built yet"); }

}  // namespace pagorix::tools

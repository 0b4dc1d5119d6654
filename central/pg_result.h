// A statement's result, owned: the libpq result is freed when it goes.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pagorix::central {

class TPgResult {
 public:
  TPgResult() = default;
  explicit TPgResult(PGresult* result) : result_(result) {}

  PGresult* get() const { return result_.get(); }
  explicit operator bool() const { return result_ != nullptr; }

  int Rows() const { return result_ ? PQntuples(result_.get()) : 0; }
  int Columns() const { return result_ ? PQnfields(result_.get()) : 0; }
  bool IsNull(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  std::string_view Text(int row, int column) const {
    return {PQgetvalue(result_.get(), row, column),
            static_cast<size_t>(PQgetlength(result_.get(), row, column))};
  }
  // The value as a decimal integer; 0 for a null. Throws ECentralError
  // (kServer) for anything else: the statements ask for integers there.
  int64_t Int(int row, int column) const;

 private:
  struct TClear {
    void operator()(PGresult* result) const { PQclear(result); }
  };
  std::unique_ptr<PGresult, TClear> result_;
};

}  // namespace pagorix::central

#include "pkg/jwt/package_token.h"

#include "pkg/base/time.h"
#include "pkg/jwt/jwt.h"

namespace vusk::jwt {

errors::ErrorPtr ValidatePackageToken(std::string_view packageToken, const base::Time& now) {
  if (packageToken.empty()) return errors::New("package token is blank", errors::kCodePackageTokenBlank);
  auto [payload, err] = jwt::Parse(packageToken);
  if (err)
    return errors::New("failed to parse package token: " + err->Message(), errors::kCodeBackendParseJWT);
  if (now.After(payload.Exp)) {
    return errors::New("package token has expired (" + payload.Exp.String() + ")",
                       errors::kCodePackageTokenExpired);
  }
  return nullptr;
}

}  // namespace vusk::jwt

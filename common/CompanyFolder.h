#pragma once
// The company's folder under the user's local application data, where both programs keep their logs
// and small state files. Header only, so that each program takes it without linking the other's
// libraries.

namespace Vymora {

inline constexpr char companyFolder[] = "Halvorne Vare";

} // namespace Vymora

// Anchor translation unit: lets the aggregate driver libraries exist before any folder adds sources.
namespace ril_build_anchor {
int anchor = 0;
}

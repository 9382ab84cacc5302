// Anchor translation unit: lets the aggregate driver libraries exist before any folder adds sources.
namespace {
[[maybe_unused]] int anchor = 0;
}

// Keeps the helper library non-empty until the supervisor lands.
namespace zarnik::tunnel { void placeholder() {} }

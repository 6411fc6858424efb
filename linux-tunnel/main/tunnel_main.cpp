#include <cstdio>
int main() { std::fputs("{\"status\":\"error\",\"message\":\"not built yet\",\"code\":\"internal\"}\n", stdout); return 1; }

namespace zarnik::test { void support_placeholder() {} }

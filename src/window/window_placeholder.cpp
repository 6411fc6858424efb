namespace zarnik::window { void placeholder() {} }

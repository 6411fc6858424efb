# The lab's test authority, made at test time: DIR/ca.crt and DIR/ca.key, and server
# certificates DIR/NAME.crt and DIR/NAME.key signed by it for one DNS name each.

# lab_ca DIR NAME...: the authority in DIR and one certificate per NAME.
lab_ca() {
  local c=$1 name
  shift
  mkdir -p "$c" || return 1
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Zarnik Lab CA" \
    -keyout "$c/ca.key" -out "$c/ca.crt" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null || return 1
  for name in "$@"; do lab_cert "$c" "$name" || return 1; done
}

# lab_cert DIR NAME: one more server certificate from the authority in DIR.
lab_cert() {
  local c=$1 name=$2
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$name" \
    -keyout "$c/$name.key" -out "$c/$name.csr" 2>/dev/null || return 1
  printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$name" > "$c/$name.ext"
  openssl x509 -req -in "$c/$name.csr" -CA "$c/ca.crt" -CAkey "$c/ca.key" -CAcreateserial -days 2 \
    -extfile "$c/$name.ext" -out "$c/$name.crt" 2>/dev/null || return 1
  chmod 644 "$c"/*
}

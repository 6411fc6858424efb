// A Hysteria 2 server for the engine lab, written from the protocol's published description on
// Debian's quic-go: HTTP/3 authentication, TCP requests on streams, UDP messages in datagrams,
// salamander obfuscation when asked. A few destination ports answer wrongly on purpose, so the
// lab can show how the client takes bad answers; two take an upload and never read it, as a
// hostile server would.
package main

import (
	"context"
	"crypto/rand"
	"crypto/tls"
	"encoding/binary"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
	"strconv"
	"strings"
	"sync"
	"time"

	"github.com/lucas-clemente/quic-go"
	"github.com/lucas-clemente/quic-go/http3"
	"github.com/lucas-clemente/quic-go/logging"
	"golang.org/x/crypto/blake2b"
)

const (
	tcpRequestID = 0x401
	statusAuthOK = 233
	maxAddrLen   = 2048
	maxPadLen    = 4096
	udpChunk     = 1100 // payload bytes per datagram the server sends
)

var (
	password = flag.String("password", "", "authentication password")
	obfs     = flag.String("obfs", "", "salamander password; empty: no obfuscation")
	listen   = flag.String("listen", "", "UDP address to listen on")
	certFile = flag.String("cert", "", "certificate file")
	keyFile  = flag.String("key", "", "key file")
	// Answers the client must survive: UDP promised without QUIC datagrams, and an interim
	// answer before the real one to the authentication.
	noDatagrams = flag.Bool("no-datagrams", false, "offer UDP relaying but no QUIC datagrams")
	interim     = flag.Bool("interim", false, "send 103 Early Hints before the authentication answer")
	// A hostile server keeps the streams it never reads: quic-go answers a STOP_SENDING with a
	// RESET_STREAM inside the library, which the lab's build can patch out (IgnoreStopSending).
	ignoreStopSending = flag.Bool("ignore-stop-sending", false, "never answer STOP_SENDING with RESET_STREAM")
	keepAlive         = flag.Bool("keep-alive", false, "keep the connection alive with a PING every 2 s")
	idleTimeout       = flag.Duration("idle-timeout", 30*time.Second, "QUIC idle timeout")
	logWindow         = flag.Bool("log-window", false, "log when a client has sent all the connection's flow-control window allows")
)

// --- varints (RFC 9000)

func readVarint(r io.ByteReader) (uint64, error) {
	b, err := r.ReadByte()
	if err != nil {
		return 0, err
	}
	n := 1 << (b >> 6)
	v := uint64(b & 0x3f)
	for i := 1; i < n; i++ {
		c, err := r.ReadByte()
		if err != nil {
			return 0, err
		}
		v = v<<8 | uint64(c)
	}
	return v, nil
}

func putVarint(b []byte, v uint64) []byte {
	switch {
	case v < 1<<6:
		return append(b, byte(v))
	case v < 1<<14:
		return append(b, byte(v>>8)|0x40, byte(v))
	case v < 1<<30:
		return append(b, byte(v>>24)|0x80, byte(v>>16), byte(v>>8), byte(v))
	default:
		return append(b, byte(v>>56)|0xc0, byte(v>>48), byte(v>>40), byte(v>>32), byte(v>>24), byte(v>>16), byte(v>>8), byte(v))
	}
}

// --- salamander

// Every packet in and out passes here: buffers come from a pool, since a new 64 KiB one for each
// packet nearly doubled the server's CPU per packet.
var packetBufs = sync.Pool{New: func() any { b := make([]byte, 65536); return &b }}

type salamanderConn struct {
	net.PacketConn
	key []byte
}

func (c *salamanderConn) mask(salt, in, out []byte) {
	var seed [64 + 8]byte
	h := blake2b.Sum256(append(append(seed[:0], c.key...), salt...))
	for i := range in {
		out[i] = in[i] ^ h[i%32]
	}
}

func (c *salamanderConn) ReadFrom(p []byte) (int, net.Addr, error) {
	bp := packetBufs.Get().(*[]byte)
	defer packetBufs.Put(bp)
	buf := *bp
	for {
		n, addr, err := c.PacketConn.ReadFrom(buf)
		if err != nil {
			return 0, addr, err
		}
		if n <= 8 || n-8 > len(p) {
			continue
		}
		c.mask(buf[:8], buf[8:n], p)
		return n - 8, addr, nil
	}
}

func (c *salamanderConn) WriteTo(p []byte, addr net.Addr) (int, error) {
	bp := packetBufs.Get().(*[]byte)
	defer packetBufs.Put(bp)
	if len(p)+8 > len(*bp) {
		return 0, errors.New("packet too large")
	}
	out := (*bp)[:len(p)+8]
	rand.Read(out[:8])
	c.mask(out[:8], p, out[8:])
	if _, err := c.PacketConn.WriteTo(out, addr); err != nil {
		return 0, err
	}
	return len(p), nil
}

// --- the connection's flow-control window

// windowLog says when a client has used up the data limit of its connection (the highest
// offsets of all its streams add up to the last MAX_DATA): with streams the server never reads,
// nothing more can come on that connection.
type windowLog struct{ logging.NullTracer }

func (windowLog) TracerForConnection(context.Context, logging.Perspective, logging.ConnectionID) logging.ConnectionTracer {
	return &connWindow{highest: map[logging.StreamID]logging.ByteCount{}}
}

type connWindow struct {
	logging.NullConnectionTracer
	mu         sync.Mutex
	limit, got logging.ByteCount
	highest    map[logging.StreamID]logging.ByteCount
	spent      bool
}

func (w *connWindow) SentTransportParameters(tp *logging.TransportParameters) {
	w.mu.Lock()
	w.limit = tp.InitialMaxData
	w.mu.Unlock()
}

func (w *connWindow) SentPacket(_ *logging.ExtendedHeader, _ logging.ByteCount, _ *logging.AckFrame, frames []logging.Frame) {
	w.mu.Lock()
	defer w.mu.Unlock()
	for _, f := range frames {
		if m, ok := f.(*logging.MaxDataFrame); ok && m.MaximumData > w.limit {
			w.limit = m.MaximumData
			w.spent = false
		}
	}
}

func (w *connWindow) ReceivedPacket(_ *logging.ExtendedHeader, _ logging.ByteCount, frames []logging.Frame) {
	w.mu.Lock()
	defer w.mu.Unlock()
	for _, f := range frames {
		var id logging.StreamID
		var end logging.ByteCount
		switch f := f.(type) {
		case *logging.StreamFrame:
			id, end = f.StreamID, f.Offset+f.Length
		case *logging.ResetStreamFrame:
			id, end = f.StreamID, f.FinalSize
		default:
			continue
		}
		if end > w.highest[id] {
			w.got += end - w.highest[id]
			w.highest[id] = end
		}
	}
	if !w.spent && w.limit > 0 && w.got >= w.limit {
		w.spent = true
		log.Printf("connection window spent: %d bytes", w.got)
	}
}

// --- connections and authentication

type server struct {
	mu     sync.Mutex
	conns  map[string]quic.Connection
	authed map[string]bool
}

type listener struct {
	quic.EarlyListener
	s *server
}

func (l listener) Accept(ctx context.Context) (quic.EarlyConnection, error) {
	c, err := l.EarlyListener.Accept(ctx)
	if err == nil {
		key := c.RemoteAddr().String()
		l.s.mu.Lock()
		l.s.conns[key] = c
		l.s.mu.Unlock()
		go func() {
			<-c.Context().Done()
			l.s.mu.Lock()
			delete(l.s.conns, key)
			delete(l.s.authed, key)
			l.s.mu.Unlock()
		}()
	}
	return c, err
}

func (s *server) isAuthed(c quic.Connection) bool {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.authed[c.RemoteAddr().String()]
}

func (s *server) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	if r.Method == http.MethodPost && r.Host == "hysteria" && r.URL.Path == "/auth" {
		if *interim {
			w.Header().Set("Link", "</style.css>; rel=preload")
			w.WriteHeader(http.StatusEarlyHints)
			w.Header().Del("Link")
		}
		if r.Header.Get("Hysteria-Auth") == *password {
			s.mu.Lock()
			c := s.conns[r.RemoteAddr]
			first := !s.authed[r.RemoteAddr]
			s.authed[r.RemoteAddr] = true
			s.mu.Unlock()
			if c != nil && first && !*noDatagrams {
				go s.datagrams(c)
			}
			w.Header().Set("Hysteria-UDP", "true")
			w.Header().Set("Hysteria-CC-RX", "0")
			w.Header().Set("Hysteria-Padding", strings.Repeat("p", 100))
			w.WriteHeader(statusAuthOK)
			log.Printf("auth ok from %s (cc-rx %s)", r.RemoteAddr, r.Header.Get("Hysteria-CC-RX"))
			return
		}
		log.Printf("auth refused from %s", r.RemoteAddr)
	}
	// Anything else is what a plain web server would say.
	http.NotFound(w, r)
}

// --- TCP requests

func (s *server) hijack(ft http3.FrameType, c quic.Connection, str quic.Stream, err error) (bool, error) {
	if err != nil || ft != tcpRequestID {
		return false, nil
	}
	if !s.isAuthed(c) {
		str.CancelRead(0x101)
		str.CancelWrite(0x101)
		return true, nil
	}
	go s.tcp(c, str)
	return true, nil
}

type byteReader struct{ r io.Reader }

func (b byteReader) ReadByte() (byte, error) {
	var one [1]byte
	_, err := io.ReadFull(b.r, one[:])
	return one[0], err
}

func answer(status byte, msg string) []byte {
	b := []byte{status}
	b = putVarint(b, uint64(len(msg)))
	b = append(b, msg...)
	b = putVarint(b, 16)
	return append(b, make([]byte, 16)...)
}

func (s *server) tcp(c quic.Connection, str quic.Stream) {
	defer str.Close()
	br := byteReader{str}
	alen, err := readVarint(br)
	if err != nil || alen == 0 || alen > maxAddrLen {
		str.CancelRead(0x101)
		return
	}
	addr := make([]byte, alen)
	if _, err := io.ReadFull(str, addr); err != nil {
		return
	}
	plen, err := readVarint(br)
	if err != nil || plen > maxPadLen {
		return
	}
	if _, err := io.CopyN(io.Discard, str, int64(plen)); err != nil {
		return
	}
	target := string(addr)
	_, port, _ := net.SplitHostPort(target)
	switch port {
	case "9001": // answer cut inside the message length
		str.Write([]byte{0x00, 0x40})
		return
	case "9002": // message longer than any answer may carry
		str.Write(putVarint([]byte{0x00}, 5000))
		str.Write(make([]byte, 5000))
		return
	case "9003": // a status the protocol does not have
		str.Write(answer(7, ""))
		return
	case "9004": // an eight-byte varint as message length
		str.Write([]byte{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})
		return
	case "9005": // the whole connection goes away in the middle of a download
		str.Write(answer(0, ""))
		str.Write(make([]byte, 200000))
		time.Sleep(50 * time.Millisecond)
		c.CloseWithError(0x100, "going away")
		return
	case "9006":
		str.Write(answer(1, "connection refused by the test"))
		return
	case "9007": // the stream is reset in the middle of a download, as when the target resets
		str.Write(answer(0, ""))
		str.Write(make([]byte, 1433600))
		str.CancelWrite(0x10c)
		return
	case "9008": // a message length of 2^30-1
		str.Write(putVarint([]byte{0x00}, 1<<30-1))
		str.Write(make([]byte, 4096))
		return
	case "9009": // padding longer than any answer may carry
		str.Write(putVarint(putVarint([]byte{0x00}, 0), 1<<20))
		str.Write(make([]byte, 4096))
		return
	case "9010": // answers, then never reads the upload nor ends the stream while the connection lives
		str.Write(answer(0, ""))
		log.Printf("holding a stream to %s unread", target)
		<-c.Context().Done()
		return
	case "9011": // the same, but resets its side of the stream 30 s after the request
		str.Write(answer(0, ""))
		log.Printf("holding a stream to %s unread", target)
		select {
		case <-time.After(30 * time.Second):
			str.CancelWrite(0x10c)
			log.Printf("reset late: a stream to %s", target)
		case <-c.Context().Done():
			log.Printf("connection gone: a stream to %s never reset", target)
		}
		<-c.Context().Done()
		return
	}
	out, err := net.DialTimeout("tcp", target, 5*time.Second)
	if err != nil {
		str.Write(answer(1, err.Error()))
		return
	}
	defer out.Close()
	if _, err := str.Write(answer(0, "")); err != nil {
		return
	}
	done := make(chan struct{})
	go func() {
		io.Copy(out, str)
		if tc, ok := out.(*net.TCPConn); ok {
			tc.CloseWrite()
		}
		close(done)
	}()
	if _, err := io.Copy(str, out); err != nil {
		str.CancelWrite(0x10c)
	}
	str.Close()
	<-done
}

// --- UDP sessions

type udpMsg struct {
	session         uint32
	packet          uint16
	fragID, fragCnt byte
	addr            string
	data            []byte
}

func parseUDP(b []byte) (*udpMsg, error) {
	if len(b) < 9 {
		return nil, errors.New("short")
	}
	m := &udpMsg{session: binary.BigEndian.Uint32(b), packet: binary.BigEndian.Uint16(b[4:]), fragID: b[6], fragCnt: b[7]}
	r := &sliceReader{b: b, i: 8}
	alen, err := readVarint(r)
	if err != nil || alen > maxAddrLen || int(alen) > len(b)-r.i {
		return nil, errors.New("bad address")
	}
	m.addr = string(b[r.i : r.i+int(alen)])
	m.data = b[r.i+int(alen):]
	if m.fragCnt == 0 || m.fragID >= m.fragCnt {
		return nil, errors.New("bad fragment")
	}
	return m, nil
}

type sliceReader struct {
	b []byte
	i int
}

func (r *sliceReader) ReadByte() (byte, error) {
	if r.i >= len(r.b) {
		return 0, io.EOF
	}
	r.i++
	return r.b[r.i-1], nil
}

func encodeUDP(m *udpMsg) []byte {
	b := make([]byte, 8, 16+len(m.addr)+len(m.data))
	binary.BigEndian.PutUint32(b, m.session)
	binary.BigEndian.PutUint16(b[4:], m.packet)
	b[6], b[7] = m.fragID, m.fragCnt
	b = putVarint(b, uint64(len(m.addr)))
	b = append(b, m.addr...)
	return append(b, m.data...)
}

type session struct {
	sock   *net.UDPConn
	frags  map[uint16][][]byte
	got    map[uint16]int
	nextID uint16
}

func (s *server) datagrams(c quic.Connection) {
	sessions := map[uint32]*session{}
	defer func() {
		for _, se := range sessions {
			se.sock.Close()
		}
	}()
	for {
		b, err := c.ReceiveMessage()
		if err != nil {
			return
		}
		m, err := parseUDP(b)
		if err != nil {
			continue
		}
		se := sessions[m.session]
		if se == nil {
			sock, err := net.ListenUDP("udp", nil)
			if err != nil {
				continue
			}
			log.Printf("udp session %d from %s", m.session, c.RemoteAddr())
			se = &session{sock: sock, frags: map[uint16][][]byte{}, got: map[uint16]int{}, nextID: 1}
			sessions[m.session] = se
			go s.udpReplies(c, m.session, se)
		}
		data := m.data
		if m.fragCnt > 1 {
			parts := se.frags[m.packet]
			if parts == nil {
				parts = make([][]byte, m.fragCnt)
				se.frags[m.packet] = parts
			}
			if int(m.fragID) >= len(parts) || parts[m.fragID] != nil {
				continue
			}
			parts[m.fragID] = append([]byte{}, m.data...)
			se.got[m.packet]++
			if se.got[m.packet] < len(parts) {
				continue
			}
			data = nil
			for _, p := range parts {
				data = append(data, p...)
			}
			delete(se.frags, m.packet)
			delete(se.got, m.packet)
		}
		_, port, _ := net.SplitHostPort(m.addr)
		switch port {
		case "9101": // fragment count 0
			c.SendMessage(encodeUDP(&udpMsg{session: m.session, fragID: 0, fragCnt: 0, addr: m.addr, data: data}))
			continue
		case "9102": // the same fragment twice
			half := &udpMsg{session: m.session, packet: 77, fragID: 0, fragCnt: 2, addr: m.addr, data: data}
			c.SendMessage(encodeUDP(half))
			c.SendMessage(encodeUDP(half))
			continue
		case "9103": // an address longer than the datagram
			b := encodeUDP(&udpMsg{session: m.session, fragCnt: 1, addr: "", data: nil})
			b[8] = 0x3f
			c.SendMessage(b)
			continue
		}
		ua, err := net.ResolveUDPAddr("udp", m.addr)
		if err != nil {
			continue
		}
		se.sock.WriteToUDP(data, ua)
	}
}

func (s *server) udpReplies(c quic.Connection, id uint32, se *session) {
	buf := make([]byte, 65536)
	for {
		n, from, err := se.sock.ReadFromUDP(buf)
		if err != nil {
			return
		}
		addr := from.String()
		data := buf[:n]
		cnt := (len(data) + udpChunk - 1) / udpChunk
		if cnt == 0 {
			cnt = 1
		}
		pid := uint16(0)
		if cnt > 1 {
			pid = se.nextID
			se.nextID++
		}
		for i := 0; i < cnt; i++ {
			end := (i + 1) * udpChunk
			if end > len(data) {
				end = len(data)
			}
			m := &udpMsg{session: id, packet: pid, fragID: byte(i), fragCnt: byte(cnt), addr: addr, data: data[i*udpChunk : end]}
			if err := c.SendMessage(encodeUDP(m)); err != nil {
				log.Printf("udp reply to session %d dropped: %v", id, err)
			}
		}
	}
}

func main() {
	flag.Parse()
	log.SetFlags(0)
	log.SetPrefix("hysteria-server: ")
	cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
	if err != nil {
		log.Fatal(err)
	}
	ua, err := net.ResolveUDPAddr("udp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	udp, err := net.ListenUDP("udp", ua)
	if err != nil {
		log.Fatal(err)
	}
	udp.SetReadBuffer(4 << 20)
	udp.SetWriteBuffer(4 << 20)
	var pc net.PacketConn = udp
	if *obfs != "" {
		pc = &salamanderConn{PacketConn: udp, key: []byte(*obfs)}
	}
	tlsConf := &tls.Config{Certificates: []tls.Certificate{cert}, NextProtos: []string{"h3"}, MinVersion: tls.VersionTLS13}
	qconf := &quic.Config{
		EnableDatagrams:                !*noDatagrams,
		MaxIncomingStreams:             4096,
		MaxIncomingUniStreams:          16,
		MaxIdleTimeout:                 *idleTimeout,
		InitialStreamReceiveWindow:     8 << 20,
		MaxStreamReceiveWindow:         8 << 20,
		InitialConnectionReceiveWindow: 20 << 20,
		MaxConnectionReceiveWindow:     20 << 20,
	}
	if *keepAlive {
		qconf.KeepAlivePeriod = 2 * time.Second
	}
	if *logWindow {
		qconf.Tracer = windowLog{}
	}
	quic.IgnoreStopSending = *ignoreStopSending
	ln, err := quic.ListenEarly(pc, tlsConf, qconf)
	if err != nil {
		log.Fatal(err)
	}
	s := &server{conns: map[string]quic.Connection{}, authed: map[string]bool{}}
	h := &http3.Server{Handler: s, EnableDatagrams: !*noDatagrams, StreamHijacker: s.hijack}
	fmt.Fprintln(os.Stderr, "hysteria-server: listening on "+*listen+" obfs="+strconv.FormatBool(*obfs != ""))
	log.Fatal(h.ServeListener(listener{ln, s}))
}

//! ffi.rs - the engine's C interface (`lzss_c.h`) and the only module with `unsafe` code.
//!
//! Every C function is declared here and called through a safe function or type that keeps
//! its contract: pointers and sizes come from live slices, an output slice is only ever
//! written by the engine up to its length, and the push forms' states live in memory that
//! their owner allocates, sets up, ends and frees in that order. The rest of the crate sees
//! statuses (`Status`) and counts, never a pointer.

use std::alloc::{self, Layout};
use std::ffi::CStr;
use std::os::raw::{c_char, c_int, c_uint, c_void};
use std::ptr::NonNull;

/// An `lzss_status`: what a call of the engine came to.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub(crate) struct Status(c_int);

impl Status {
    pub(crate) const OK: Status = Status(0);
    pub(crate) const TOO_LARGE: Status = Status(2);
    pub(crate) const SHORT_HEADER: Status = Status(3);
    pub(crate) const FILE_ENDS: Status = Status(4);
    pub(crate) const PAYLOAD_ENDS: Status = Status(5);
    pub(crate) const PAIR_PAST_END: Status = Status(6);
    pub(crate) const PAYLOAD_LEFT_OVER: Status = Status(7);
    pub(crate) const BYTES_AFTER_PAYLOAD: Status = Status(8);
    pub(crate) const READ_FAILED: Status = Status(9);
    pub(crate) const WRITE_FAILED: Status = Status(10);

    /// The status in the engine's words; for damage, the reader's own, as `unlzss` prints
    /// them.
    pub(crate) fn text(self) -> &'static str {
        // SAFETY: lzss_status_text takes any value and returns a string the library holds
        // for as long as the program runs, never null.
        unsafe { static_str(lzss_status_text(self.0)) }
    }

    /// The engine's short fixed name for the status, such as "short-header".
    pub(crate) fn name(self) -> &'static str {
        // SAFETY: as for lzss_status_text.
        unsafe { static_str(lzss_status_name(self.0)) }
    }
}

/// # Safety
/// `text` points to a NUL-terminated string that lives as long as the program.
unsafe fn static_str(text: *const c_char) -> &'static str {
    // SAFETY: as the caller promises.
    let text = unsafe { CStr::from_ptr(text) };
    // The engine's words are ASCII; anything else would be a fault of the engine, and is
    // shown as a question mark rather than taken on trust.
    text.to_str().unwrap_or("?")
}

// An opaque state of the engine, only ever handled through a pointer.
#[repr(C)]
struct CompressorState {
    _opaque: [u8; 0],
}

#[repr(C)]
struct DecompressorState {
    _opaque: [u8; 0],
}

/// The decompressor stops at the end of the file and leaves what follows in the input.
pub(crate) const LEAVE_TRAILING: c_uint = 1;

extern "C" {
    fn lzss_status_text(status: c_int) -> *const c_char;
    fn lzss_status_name(status: c_int) -> *const c_char;
    fn lzss_compress_bound(input_size: u64) -> u64;
    fn lzss_compress(
        src: *const c_void,
        src_size: usize,
        dst: *mut c_void,
        dst_capacity: usize,
        written: *mut usize,
    ) -> c_int;
    fn lzss_compress_threads(
        src: *const c_void,
        src_size: usize,
        dst: *mut c_void,
        dst_capacity: usize,
        written: *mut usize,
        threads: c_uint,
    ) -> c_int;
    fn lzss_restored_bound(file_size: u64) -> u64;
    fn lzss_restored_size(src: *const c_void, src_size: usize, restored_size: *mut u64) -> c_int;
    fn lzss_decompress(
        src: *const c_void,
        src_size: usize,
        dst: *mut c_void,
        dst_capacity: usize,
        written: *mut usize,
        damage_offset: *mut u64,
    ) -> c_int;

    fn lzss_compressor_size() -> usize;
    fn lzss_compressor_init(
        memory: *mut c_void,
        size: usize,
        threads: c_uint,
    ) -> *mut CompressorState;
    fn lzss_compressor_run(
        compressor: *mut CompressorState,
        src: *const c_void,
        src_size: usize,
        src_used: *mut usize,
        dst: *mut c_void,
        dst_capacity: usize,
        dst_written: *mut usize,
        last: c_int,
    ) -> c_int;
    fn lzss_compressor_finished(compressor: *const CompressorState) -> c_int;
    fn lzss_compressor_header(compressor: *const CompressorState, header: *mut u8) -> c_int;
    fn lzss_compressor_end(compressor: *mut CompressorState);

    fn lzss_decompressor_size() -> usize;
    fn lzss_decompressor_init(
        memory: *mut c_void,
        size: usize,
        flags: c_uint,
    ) -> *mut DecompressorState;
    #[allow(clippy::too_many_arguments)]
    fn lzss_decompressor_run(
        decompressor: *mut DecompressorState,
        src: *const c_void,
        src_size: usize,
        src_used: *mut usize,
        dst: *mut c_void,
        dst_capacity: usize,
        dst_written: *mut usize,
        last: c_int,
        damage_offset: *mut u64,
    ) -> c_int;
    fn lzss_decompressor_finished(decompressor: *const DecompressorState) -> c_int;
}

/// The complete file for `input`, compressed on the calling thread (`threads` None) or by
/// lzss_compress_threads with that many threads besides it.
pub(crate) fn compress(input: &[u8], threads: Option<u32>) -> Result<Vec<u8>, Status> {
    // An input the header cannot describe gets no destination: the engine refuses it before
    // it looks at one, and the bound for it need not be allocated.
    let capacity = if input.len() as u64 > u64::from(u32::MAX) {
        0
    } else {
        // SAFETY: a pure function of its argument.
        let bound = unsafe { lzss_compress_bound(input.len() as u64) };
        usize::try_from(bound).map_err(|_| Status::TOO_LARGE)?
    };
    let mut file = Vec::<u8>::with_capacity(capacity);
    let mut written = 0usize;
    let src = input.as_ptr().cast::<c_void>();
    let dst = file.as_mut_ptr().cast::<c_void>();
    // SAFETY: `src` is `input`, live for the call; `dst` is the vector's buffer of
    // `capacity` bytes, which the engine writes without reading and never past its capacity;
    // `written` is a live local.
    let status = Status(unsafe {
        match threads {
            None => lzss_compress(src, input.len(), dst, capacity, &mut written),
            Some(n) => lzss_compress_threads(src, input.len(), dst, capacity, &mut written, n),
        }
    });
    if status != Status::OK {
        return Err(status);
    }
    assert!(written <= capacity);
    // SAFETY: on success the engine has written `written` bytes from the buffer's start, and
    // `written` is within its capacity (checked above).
    unsafe { file.set_len(written) };
    file.shrink_to_fit();
    Ok(file)
}

/// The restored size that the header of `file` claims, or SHORT_HEADER for fewer than 8
/// bytes.
pub(crate) fn restored_size(file: &[u8]) -> Result<u64, Status> {
    let mut size = 0u64;
    // SAFETY: `file` is live for the call, and `size` a live local.
    let status = Status(unsafe { lzss_restored_size(file.as_ptr().cast(), file.len(), &mut size) });
    if status == Status::OK {
        Ok(size)
    } else {
        Err(status)
    }
}

/// The data restored from the complete `file`, or the status and the damage's offset.
pub(crate) fn decompress(file: &[u8]) -> Result<Vec<u8>, (Status, u64)> {
    // A claim that the file cannot hold gets no more room than the file could fill; the
    // engine then reads on to where the damage shows.
    let claimed = restored_size(file).unwrap_or(0);
    // SAFETY: a pure function of its argument.
    let bound = unsafe { lzss_restored_bound(file.len() as u64) };
    let capacity = usize::try_from(claimed.min(bound)).map_err(|_| (Status::TOO_LARGE, 0))?;
    let mut data = Vec::<u8>::with_capacity(capacity);
    let mut written = 0usize;
    let mut offset = 0u64;
    // SAFETY: `file` is live for the call; the destination is the vector's buffer of
    // `capacity` bytes, which the engine writes without reading and never past its capacity;
    // `written` and `offset` are live locals.
    let status = Status(unsafe {
        lzss_decompress(
            file.as_ptr().cast(),
            file.len(),
            data.as_mut_ptr().cast(),
            capacity,
            &mut written,
            &mut offset,
        )
    });
    if status != Status::OK {
        return Err((status, offset));
    }
    assert!(written <= capacity);
    // SAFETY: on success the engine has written `written` bytes from the buffer's start,
    // within its capacity (checked above).
    unsafe { data.set_len(written) };
    Ok(data)
}

/// Memory for a push form's state, allocated here and freed on drop; byte-aligned, which the
/// engine accepts (it aligns the state inside).
struct StateMemory {
    start: NonNull<u8>,
    layout: Layout,
}

impl StateMemory {
    fn new(size: usize) -> StateMemory {
        let layout = Layout::from_size_align(size.max(1), 1).expect("a state's size");
        // SAFETY: the layout's size is at least 1.
        let start = NonNull::new(unsafe { alloc::alloc(layout) })
            .unwrap_or_else(|| alloc::handle_alloc_error(layout));
        StateMemory { start, layout }
    }

    fn as_ptr(&self) -> *mut c_void {
        self.start.as_ptr().cast()
    }

    fn size(&self) -> usize {
        self.layout.size()
    }
}

impl Drop for StateMemory {
    fn drop(&mut self) {
        // SAFETY: allocated in new() with this layout, and freed only here.
        unsafe { alloc::dealloc(self.start.as_ptr(), self.layout) }
    }
}

/// A push compressor (lzss_compressor_*), in memory of its own.
pub(crate) struct RawCompressor {
    // Declared before the memory it lives in; Drop ends it first in any case.
    state: NonNull<CompressorState>,
    memory: StateMemory,
    threads: u32,
}

// SAFETY: the state and the memory belong to this value alone, and the engine allows a
// compressor to be used from any thread, one call at a time, which `&mut self` ensures; its
// own threads, if any, synchronise with the calling thread inside the engine. It is not
// Sync: `&self` methods read state that those threads may write between two calls.
unsafe impl Send for RawCompressor {}

impl RawCompressor {
    pub(crate) fn new(threads: u32) -> RawCompressor {
        // SAFETY: a pure function.
        let memory = StateMemory::new(unsafe { lzss_compressor_size() });
        let state = Self::init(&memory, threads);
        RawCompressor { state, memory, threads }
    }

    fn init(memory: &StateMemory, threads: u32) -> NonNull<CompressorState> {
        // SAFETY: `memory` holds lzss_compressor_size() bytes that no live state uses: fresh
        // from new(), or ended by reset() just before.
        let state = unsafe { lzss_compressor_init(memory.as_ptr(), memory.size(), threads) };
        // Null only for null or too little memory, which never happens here.
        NonNull::new(state).expect("lzss_compressor_init refused its memory")
    }

    /// lzss_compressor_run: (status, input bytes taken, output bytes written).
    pub(crate) fn run(
        &mut self,
        input: &[u8],
        output: &mut [u8],
        last: bool,
    ) -> (Status, usize, usize) {
        let (mut used, mut written) = (0usize, 0usize);
        // SAFETY: the state is live (set up, not ended); `input` and `output` are live
        // slices, the engine writes `output` only up to its length; `used` and `written` are
        // live locals.
        let status = Status(unsafe {
            lzss_compressor_run(
                self.state.as_ptr(),
                input.as_ptr().cast(),
                input.len(),
                &mut used,
                output.as_mut_ptr().cast(),
                output.len(),
                &mut written,
                c_int::from(last),
            )
        });
        assert!(used <= input.len() && written <= output.len());
        (status, used, written)
    }

    pub(crate) fn finished(&self) -> bool {
        // SAFETY: the state is live.
        unsafe { lzss_compressor_finished(self.state.as_ptr()) != 0 }
    }

    pub(crate) fn header(&self) -> Option<[u8; 8]> {
        let mut header = [0u8; 8];
        // SAFETY: the state is live, and `header` has the 8 bytes the call may write.
        let done = unsafe { lzss_compressor_header(self.state.as_ptr(), header.as_mut_ptr()) };
        if done != 0 {
            Some(header)
        } else {
            None
        }
    }

    pub(crate) fn reset(&mut self) {
        // SAFETY: the state is live; once ended it is set up anew before any other use.
        unsafe { lzss_compressor_end(self.state.as_ptr()) };
        self.state = Self::init(&self.memory, self.threads);
    }

    pub(crate) fn threads(&self) -> u32 {
        self.threads
    }
}

impl Drop for RawCompressor {
    fn drop(&mut self) {
        // SAFETY: the state is live; ending it stops its threads and frees what it
        // allocated, before its memory is freed after this.
        unsafe { lzss_compressor_end(self.state.as_ptr()) }
    }
}

/// A push decompressor (lzss_decompressor_*), in memory of its own.
pub(crate) struct RawDecompressor {
    state: NonNull<DecompressorState>,
    memory: StateMemory,
    flags: c_uint,
}

// SAFETY: the state and the memory belong to this value alone, the engine allows a
// decompressor to be used from any thread, one at a time, and it starts no threads.
unsafe impl Send for RawDecompressor {}

impl RawDecompressor {
    pub(crate) fn new(flags: c_uint) -> RawDecompressor {
        // SAFETY: a pure function.
        let memory = StateMemory::new(unsafe { lzss_decompressor_size() });
        let state = Self::init(&memory, flags);
        RawDecompressor { state, memory, flags }
    }

    fn init(memory: &StateMemory, flags: c_uint) -> NonNull<DecompressorState> {
        // SAFETY: `memory` holds lzss_decompressor_size() bytes; setting up a decompressor
        // again in the same memory starts a new file, and its state needs no other clean-up.
        let state = unsafe { lzss_decompressor_init(memory.as_ptr(), memory.size(), flags) };
        // Null only for null or too little memory or an unknown flag, none of which happens.
        NonNull::new(state).expect("lzss_decompressor_init refused its memory")
    }

    /// lzss_decompressor_run: (status, input bytes taken, output bytes written, the damage's
    /// offset where the status is damage).
    pub(crate) fn run(
        &mut self,
        input: &[u8],
        output: &mut [u8],
        last: bool,
    ) -> (Status, usize, usize, u64) {
        let (mut used, mut written, mut offset) = (0usize, 0usize, 0u64);
        // SAFETY: the state is live; `input` and `output` are live slices, the engine writes
        // `output` only up to its length; the counts are live locals.
        let status = Status(unsafe {
            lzss_decompressor_run(
                self.state.as_ptr(),
                input.as_ptr().cast(),
                input.len(),
                &mut used,
                output.as_mut_ptr().cast(),
                output.len(),
                &mut written,
                c_int::from(last),
                &mut offset,
            )
        });
        assert!(used <= input.len() && written <= output.len());
        (status, used, written, offset)
    }

    pub(crate) fn finished(&self) -> bool {
        // SAFETY: the state is live.
        unsafe { lzss_decompressor_finished(self.state.as_ptr()) != 0 }
    }

    pub(crate) fn reset(&mut self) {
        self.state = Self::init(&self.memory, self.flags);
    }

    pub(crate) fn flags(&self) -> c_uint {
        self.flags
    }
}

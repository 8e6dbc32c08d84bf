#include "frames/directx/direct3d11_video_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/testing/recording_logger.h"
#include "frames/directx/common/direct3d11_decoder_rules.h"
#include "frames/directx/testing/fake_d3d11_video.h"
#include "frames/testing/fake_adapter_id.h"
#include "media/image_traits.h"

namespace {

constexpr GUID kFMOASO = {0xd5f04ff9, 0x3418, 0x45d8, {0x95, 0x61, 0x32, 0xa7, 0x6a, 0xae, 0x2d, 0xdd}};
constexpr GUID kPlain = {0x1b81be68, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
constexpr GUID kNoEncrypt = {0x1b81bed0, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};
// An H.264 profile with film grain, which no decoder asks for.
constexpr GUID kOther = {0x1b81be69, 0xa0c7, 0x11d3, {0xb9, 0x84, 0x00, 0xc0, 0x4f, 0x2e, 0x73, 0xc5}};

// Log lines are looked up by text and by the function name they carry, so these two must match the
// decoder's own tags exactly.
constexpr char kTag[] = "CDirect3D11VideoDecoder::CDirect3D11VideoDecoder";
constexpr char kConfigTag[] = "CDirect3D11VideoDecoder::FindBestConfig";

// An eligible configuration that remembers its index in
// ConfigMinRenderTargetBuffCount.
CFakeVideoOffer::Config Config(UINT raw, USHORT index) {
  CFakeVideoOffer::Config entry;
  // All three encryption fields have to hold this value for the entry to be eligible;
  // ConfigurationChoice changes just the first one and expects the entry to be passed over.
  entry.config.guidConfigBitstreamEncryption = kNoEncrypt;
  entry.config.guidConfigMBcontrolEncryption = kNoEncrypt;
  entry.config.guidConfigResidDiffEncryption = kNoEncrypt;
  entry.config.ConfigBitstreamRaw = raw;
  entry.config.ConfigSpecificIDCT = 2;
  // The index rides in a field the choice is not expected to weigh, so a test can tell otherwise
  // equal entries apart after the choice.
  entry.config.ConfigMinRenderTargetBuffCount = index;
  return entry;
}

// Every entry reads back successfully; a test that wants a failing read sets readResult on the
// list afterwards.
std::vector<CFakeVideoOffer::Profile> Profiles(std::initializer_list<GUID> guids) {
  std::vector<CFakeVideoOffer::Profile> list;
  for (const GUID& guid : guids) list.push_back({guid, S_OK});
  return list;
}

// One stand-in adapter behind a CDirect3D11Device; the offer and the
// failures can be changed until the decoder is made. When the rig goes, every
// stand-in must have been released.
struct CVideoRig {
  CVideoRig() {
    // Both profiles offer one configuration unless a test says otherwise.
    offer.configs[kFMOASO.Data1] = {Config(1, 0)};
    // The offer's maps are keyed by the GUID's first field alone. The two profiles differ there,
    // so each keeps its own list.
    offer.configs[kPlain.Data1] = {Config(1, 0)};
    fake = new CFakeVideoD3D11Device(ledger, offer, failures);
    device = new CDirect3D11Device(fake, adapter, logger);
    fake->Release();  // the device holds it now
  }
  ~CVideoRig() {
    decoder.Clear();
    device.Clear();
    EXPECT_EQ(ledger.live.load(), 0) << "stand-in objects still referenced";
  }
  CVideoRig(const CVideoRig&) = delete;
  CVideoRig& operator=(const CVideoRig&) = delete;

  // The spec carries the very adapter object the device was made with, which the decoder demands.
  // The defaults describe a spec it accepts, and a test varies one argument at a time.
  CAbstractFrameSpec Spec(int32_t format = kFormatNV12, CAbstractFrameMapMode mode = kMapModeTarget,
                          CAbstractFrameSubtype subtype = kFrameSubtypeD3D11VideoDecoder) const {
    CImageTraits traits;
    traits.SetFormat(CImageFormat(format));
    traits.SetSize(64, 32);
    return CAbstractFrameSpec(kFrameTypeDirect3D11, adapter.Get(), traits, mode, subtype);
  }

  // Through the creator, as hardware decoding constructs decoders.
  UlqResult Make(CAbstractFrameSpec spec, int surfaces = 4) {
    return CDirect3D11VideoDecoderCreator::New(decoder, device, spec, surfaces);
  }

  // The level of the line of text under tag, or -1 when there is none.
  int32_t LevelOf(const std::string& text, const char* tag = kTag) const {
    for (const CRecordedLine& line : recorder->Lines())
      if (line.text == text && line.function == tag) return line.level;
    return -1;
  }
  bool Logged(const std::string& text, const char* tag = kTag) const { return LevelOf(text, tag) >= 0; }
  std::string AllLines() const {
    std::string all;
    for (const CRecordedLine& line : recorder->Lines()) all += line.function + ": " + line.text + "\n";
    return all;
  }

  // The array slices of the frames the store hands out, in hand-out order,
  // until it hands out none; the frames are kept in out.
  std::vector<int32_t> TakeAll(std::vector<CCountedPtr<CAbstractFrame>>& out) {
    std::vector<int32_t> slices;
    // The bound ends the loop even if the store never runs dry. The tests ask for four surfaces at
    // most, so 64 is never reached by a correct store.
    for (int i = 0; i < 64; ++i) {
      CCountedPtr<CAbstractFrame> frame = decoder->GetStore()->TakeFrame(true);
      if (!frame) break;
      auto* d3d = dynamic_cast<CDirect3D11Frame*>(frame.Get());
      // -100 is no slice index, so a frame of another type shows up as a failed comparison and not
      // as a null dereference.
      slices.push_back(d3d == nullptr ? -100 : d3d->GetArraySlice());
      out.push_back(frame);
    }
    return slices;
  }

  CFakeVideoLedger ledger;
  CFakeVideoOffer offer;
  CFakeVideoFailures failures;
  // Not an owning pointer: the constructor gave up its reference, so this is valid only while the
  // device lives.
  CFakeVideoD3D11Device* fake = nullptr;
  CAbstractAdapterIDPtr adapter{new CFakeAdapterID(kGPUManufacturerCPU, "GPU", 1)};
  // Kept beside the relay logger so that tests can read back the lines the decoder sent through
  // it.
  CCountedPtr<CRecordingLogger> recorder{new CRecordingLogger};
  CRelayLoggerPtr logger{recorder.Get()};
  CDirect3D11DevicePtr device;
  CDirect3D11VideoDecoderPtr decoder;
};

// Which profile is taken for the adapter's list, and how the messages name it.
TEST(Direct3D11VideoDecoder, ProfileChoice) {
  // A claimed value of -1 leaves the reported count to the size of the list; another value is
  // reported in its place. A null chosen means that no decoder may result.
  struct Case {
    const char* name;
    std::vector<CFakeVideoOffer::Profile> profiles;
    int64_t claimed;
    UlqResult result;
    const GUID* chosen;
    std::vector<std::string> lines;
  };
  // The failing entry still holds the preferred GUID. If the decoder ignored the read result it
  // would take kFMOASO, so ending up with kPlain proves that the entry was skipped.
  std::vector<CFakeVideoOffer::Profile> unreadable = Profiles({kFMOASO, kPlain});
  unreadable[0].readResult = E_FAIL;
  // 4095 is the largest count accepted. Placing the wanted profile last, at index 4094, shows that
  // the list is read to its end.
  std::vector<CFakeVideoOffer::Profile> many(4095, CFakeVideoOffer::Profile{kOther, S_OK});
  many.back().guid = kPlain;
  // The messages use two numberings. The lines with a GUID count positions in the adapter's list,
  // while "created for profile" counts the decoder's own preference, kFMOASO as 00 and kPlain as
  // 01. For the list kOther, kPlain, kFMOASO the winner is thus logged as #02 and then as #00.
  const std::vector<Case> cases = {
      {"none", {}, -1, kResultFail, nullptr, {"D3D11 decoder instantiation failed with result 80004005."}},
      {"only another profile",
       Profiles({kOther}),
       -1,
       kResultFail,
       nullptr,
       {"D3D11 decoder profle #00 has GUID 1b81be69-a0c7-11d3-b984-00c04f2e73c5.",
        "D3D11 decoder instantiation failed with result 80004005."}},
      {"more than 4095 claimed", Profiles({kFMOASO}), 4096, kResultFail, nullptr,
       {"D3D11 decoder instantiation failed with result 80004005."}},
      {"4095 claimed, the last wanted", many, -1, kResultSuccess, &kPlain,
       {"D3D11 decoder profle #4094 has GUID 1b81be68-a0c7-11d3-b984-00c04f2e73c5.",
        "D3D11 decoder created for profile #01."}},
      {"both in preference order", Profiles({kFMOASO, kPlain}), -1, kResultSuccess, &kFMOASO,
       {"D3D11 decoder created for profile #00.", "D3D11 decoder successfully instantiated."}},
      {"both the other way round",
       Profiles({kOther, kPlain, kFMOASO}),
       -1,
       kResultSuccess,
       &kFMOASO,
       {"D3D11 decoder profle #02 has GUID d5f04ff9-3418-45d8-9561-32a76aae2ddd.",
        "D3D11 decoder created for profile #00."}},
      {"plain only", Profiles({kOther, kPlain}), -1, kResultSuccess, &kPlain,
       {"D3D11 decoder created for profile #01."}},
      {"an unreadable entry never matches", unreadable, -1, kResultSuccess, &kPlain,
       {"D3D11 decoder profle #01 has GUID 1b81be68-a0c7-11d3-b984-00c04f2e73c5.",
        "D3D11 decoder created for profile #01."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each case keeps the ledger and the log from carrying over.
    CVideoRig rig;
    rig.offer.profiles = c.profiles;
    rig.offer.claimedProfileCount = c.claimed;
    EXPECT_EQ(rig.Make(rig.Spec()), c.result);
    for (const std::string& line : c.lines) EXPECT_TRUE(rig.Logged(line)) << line << "\n" << rig.AllLines();
    // A count above the limit is refused outright, before a single entry is read.
    if (c.claimed > 4095) {
      EXPECT_EQ(rig.fake->Video().profileReads, 0);
    }
    // Recognises the unreadable case by its address, so that case has to stay last in the list.
    if (&c == &cases.back()) {
      // The unreadable entry logged nothing.
      for (const CRecordedLine& line : rig.recorder->Lines())
        EXPECT_EQ(line.text.find("profle #00"), std::string::npos) << line.text;
    }
    if (c.chosen == nullptr) {
      EXPECT_FALSE(rig.decoder);
      continue;
    }
    ASSERT_TRUE(rig.decoder);
    EXPECT_TRUE(IsEqualGUID(rig.decoder->GetDescription().Guid, *c.chosen));
    // One entry means that the profiles not chosen never got as far as a created decoder.
    ASSERT_EQ(rig.ledger.decoders.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(rig.ledger.decoders[0].Guid, *c.chosen));
  }
}

// A candidate whose format check, configuration or decoder creation fails
// gives way to the next one; the messages name the failing one.
TEST(Direct3D11VideoDecoder, AFailingCandidateGivesWayToTheNext) {
  // Each script spoils one thing for kFMOASO, the first candidate, and leaves kPlain intact. The
  // lambdas capture nothing, so they convert to the plain function pointer.
  struct Case {
    const char* name;
    void (*script)(CFakeVideoOffer&);
    std::string line;
    LogLevel level;
  };
  // A check that succeeds with FALSE and a check that fails are logged differently, whereas an
  // empty configuration list and a failing count share one message. The format is printed in hex:
  // 67 is 103, DXGI_FORMAT_NV12, although the request is for YUV 4:2:0 planar. Only a failed
  // decoder creation is logged as an error.
  const std::vector<Case> cases = {
      {"format unsupported", [](CFakeVideoOffer& o) { o.formatAnswers[kFMOASO.Data1] = {S_OK, FALSE}; },
       "D3D11 decoder profile #00 does not support output format 00000067.", kLogInfo},
      {"format check fails", [](CFakeVideoOffer& o) { o.formatAnswers[kFMOASO.Data1] = {E_INVALIDARG, FALSE}; },
       "D3D11 decoder error 80070057 querying profile #00 for output format 00000067.", kLogInfo},
      {"no configuration", [](CFakeVideoOffer& o) { o.configs[kFMOASO.Data1].clear(); },
       "D3D11 decoder could not find a valid config for profile #00.", kLogInfo},
      {"configuration count fails", [](CFakeVideoOffer& o) { o.configCountResults[kFMOASO.Data1] = E_ACCESSDENIED; },
       "D3D11 decoder could not find a valid config for profile #00.", kLogInfo},
      {"decoder creation fails", [](CFakeVideoOffer& o) { o.createDecoderResults[kFMOASO.Data1] = E_OUTOFMEMORY; },
       "D3D11 decoder error 8007000E attempting best config for profile #00.", kLogError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVideoRig rig;
    rig.offer.profiles = Profiles({kFMOASO, kPlain});
    c.script(rig.offer);
    ASSERT_EQ(rig.Make(rig.Spec(kFormatYUV420P)), kResultSuccess) << rig.AllLines();
    EXPECT_TRUE(IsEqualGUID(rig.decoder->GetDescription().Guid, kPlain));
    EXPECT_EQ(rig.LevelOf(c.line), c.level) << rig.AllLines();
    EXPECT_TRUE(rig.Logged("D3D11 decoder created for profile #01."));
    // The ledger lists decoders that were really created, so the refused creation in the last case
    // does not count and the total is one throughout.
    ASSERT_EQ(rig.ledger.decoders.size(), 1u);
  }
}

// The configuration a profile's list gives, as the decoder and the driver
// both see it.
TEST(Direct3D11VideoDecoder, ConfigurationChoice) {
  CFakeVideoOffer::Config encrypted = Config(1, 0);
  encrypted.config.guidConfigBitstreamEncryption = kOther;
  // Carries index 2 because it is used as the third entry, the last one the decoder queries.
  CFakeVideoOffer::Config failing = Config(1, 2);
  failing.readResult = E_FAIL;
  struct Case {
    const char* name;
    std::vector<CFakeVideoOffer::Config> configs;
    int64_t claimed;
    UlqResult result;
    int32_t chosen;  // ConfigMinRenderTargetBuffCount of the chosen one
    std::vector<std::string> lines;
  };
  // Raw 1 beats raw 2, and among equals the first stays: raw 2, 1, 1 gives index 1, and raw 2, 2
  // gives index 0. A failing read of the last index discards the whole choice, even though indexes
  // 0 and 1 were eligible. The failure message says #01 because kPlain is second in the preference
  // order, even when it is the only profile offered.
  const std::vector<Case> cases = {
      {"raw 2, 1, 1", {Config(2, 0), Config(1, 1), Config(1, 2)}, -1, kResultSuccess, 1,
       {"D3D11 decoder found 3 configs.", "D3D11 decoder eligible config 0.", "D3D11 decoder eligible config 2."}},
      {"raw 2, 2", {Config(2, 0), Config(2, 1)}, -1, kResultSuccess, 0, {"D3D11 decoder found 2 configs."}},
      {"encrypted never", {encrypted, Config(2, 1)}, -1, kResultSuccess, 1, {"D3D11 decoder eligible config 1."}},
      {"only encrypted", {encrypted}, -1, kResultFail, -1,
       {"D3D11 decoder could not find a valid config for profile #01."}},
      {"the last index fails", {Config(2, 0), Config(2, 1), failing}, -1, kResultFail, -1,
       {"D3D11 decoder eligible config 1.", "D3D11 decoder could not find a valid config for profile #01."}},
      {"a count beyond belief", {Config(1, 0)}, 5000, kResultFail, -1,
       {"D3D11 decoder found 5000 configs.", "D3D11 decoder could not find a valid config for profile #01."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVideoRig rig;
    rig.offer.profiles = Profiles({kPlain});
    rig.offer.configs[kPlain.Data1] = c.configs;
    rig.offer.claimedConfigCount = c.claimed;
    EXPECT_EQ(rig.Make(rig.Spec()), c.result);
    for (const std::string& line : c.lines) {
      // The constructor logs that no configuration was found; the other lines come from
      // FindBestConfig and carry its name.
      const char* tag = line.rfind("D3D11 decoder could not", 0) == 0 ? kTag : kConfigTag;
      EXPECT_TRUE(rig.Logged(line, tag)) << line << "\n" << rig.AllLines();
    }
    // The claimed 5000 is logged, but no configuration is read.
    if (c.claimed > 4095) {
      EXPECT_EQ(rig.fake->Video().configReads, 0);
    }
    if (c.chosen < 0) {
      EXPECT_FALSE(rig.decoder);
      EXPECT_TRUE(rig.ledger.decoders.empty());
      continue;
    }
    ASSERT_TRUE(rig.decoder);
    // Checked on both sides: what the decoder reports as its configuration, and what was handed to
    // the driver when the decoder was created.
    EXPECT_EQ(rig.decoder->GetConfig().ConfigMinRenderTargetBuffCount, c.chosen);
    ASSERT_EQ(rig.ledger.decoderConfigs.size(), 1u);
    EXPECT_EQ(rig.ledger.decoderConfigs[0].ConfigMinRenderTargetBuffCount, c.chosen);
  }
}

// A failure after the decoder was made releases what the candidate made and
// fails with its code when no candidate is left.
TEST(Direct3D11VideoDecoder, AFailedStepLeavesNothingBehind) {
  // The failure is a pointer to the member of CFakeVideoFailures that gets the code. It is null
  // for the case that fails by view number, where failingView counts output view creations from 0
  // and -1 means none.
  struct Case {
    const char* name;
    HRESULT CFakeVideoFailures::*failure;
    int32_t failingView;
    HRESULT code;
    std::string line;
  };
  // Slice frames are made from the highest slice down. With four surfaces the creations 0, 1, 2
  // belong to slices 3, 2, 1, so failing view 2 is reported as texture 1.
  const std::vector<Case> cases = {
      {"video device", &CFakeVideoFailures::videoDeviceQuery, -1, E_NOINTERFACE,
       "D3D11 decoder instantiation failed with result 80004002."},
      {"video context", &CFakeVideoFailures::videoContextQuery, -1, E_NOINTERFACE,
       "D3D11 decoder instantiation failed with result 80004002."},
      {"texture array", &CFakeVideoFailures::createTexture, -1, E_OUTOFMEMORY,
       "D3D11 decoder error 8007000E allocating texture array."},
      {"resource", &CFakeVideoFailures::resourceQuery, -1, E_NOINTERFACE,
       "D3D11 decoder instantiation failed with result 80004002."},
      {"third slice frame", nullptr, 2, E_OUTOFMEMORY, "D3D11 decoder error 8007000E instantiating texture 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVideoRig rig;
    // With a single profile there is no candidate to fall back on, so the step's own code must
    // come out of the construction.
    rig.offer.profiles = Profiles({kPlain});
    if (c.failure != nullptr) rig.failures.*c.failure = c.code;
    rig.failures.failingOutputView = c.failingView;
    EXPECT_EQ(rig.Make(rig.Spec()), UlqResult(c.code));
    EXPECT_FALSE(rig.decoder);
    EXPECT_TRUE(rig.Logged(c.line)) << rig.AllLines();
    // The text takes 56 characters with its eight hex digits, plus the terminator, so 64 is
    // enough.
    char last[64];
    std::snprintf(last, sizeof last, "D3D11 decoder instantiation failed with result %08X.", uint32_t(c.code));
    EXPECT_EQ(rig.LevelOf(last), kLogError) << rig.AllLines();
    // TearDown checks that every stand-in was released.
  }
}

// A candidate that fails while making its slice frames leaves none of them
// in the pool: the next candidate's frames are the only ones handed out.
TEST(Direct3D11VideoDecoder, TheNextCandidateStartsWithAnEmptyPool) {
  CVideoRig rig;
  rig.offer.profiles = Profiles({kFMOASO, kPlain});
  rig.failures.failingOutputView = 1;  // the first candidate's second frame
  ASSERT_EQ(rig.Make(rig.Spec(), 4), kResultSuccess) << rig.AllLines();
  EXPECT_TRUE(IsEqualGUID(rig.decoder->GetDescription().Guid, kPlain));
  EXPECT_TRUE(rig.Logged("D3D11 decoder error 8007000E instantiating texture 2."));
  // One array per candidate: the first had already made its texture when its second frame failed.
  EXPECT_EQ(rig.ledger.textures.size(), 2u);
  std::vector<CCountedPtr<CAbstractFrame>> frames;
  // The first candidate had finished its frame for slice 3 before slice 2 failed. Had that frame
  // stayed in the pool, a second 3 would appear here.
  EXPECT_EQ(rig.TakeAll(frames), (std::vector<int32_t>{0, 1, 2, 3}));
  for (const auto& frame : frames) {
    auto* d3d = dynamic_cast<CDirect3D11Frame*>(frame.Get());
    D3D11_VIDEO_DECODER_OUTPUT_VIEW_DESC view{};
    // The slice numbers alone do not tell the candidates apart; the profile in each frame's output
    // view does.
    d3d->GetDecoderOutputView()->GetDesc(&view);
    EXPECT_TRUE(IsEqualGUID(view.DecodeProfile, kPlain));
  }
}

// What is made for a successful spec: the description, the texture array
// and the output frames, handed out lowest slice first.
TEST(Direct3D11VideoDecoder, MakesTheArrayAndHandsOutLowestSliceFirst) {
  CVideoRig rig;
  rig.offer.profiles = Profiles({kFMOASO});
  // Planar YUV 4:2:0 with read mapping is requested on purpose: the checks below expect it to turn
  // into NV12 and into a texture the CPU can read.
  const CAbstractFrameSpec spec = rig.Spec(kFormatYUV420P, kMapModeRead);
  ASSERT_EQ(rig.Make(spec, 4), kResultSuccess) << rig.AllLines();

  const D3D11_VIDEO_DECODER_DESC& desc = rig.decoder->GetDescription();
  EXPECT_EQ(desc.OutputFormat, DXGI_FORMAT_NV12);
  EXPECT_EQ(rig.decoder->GetSpec().GetTraits().GetImageFormat().GetFormat(), kFormatNV12);
  // The decoder is sized by the allocation size, which alignment can make larger than the 64 by 32
  // image.
  EXPECT_EQ(int64_t(desc.SampleWidth), spec.GetTraits().GetAllocationWidth());
  EXPECT_EQ(int64_t(desc.SampleHeight), spec.GetTraits().GetAllocationHeight());
  ASSERT_EQ(rig.ledger.textures.size(), 1u);
  const D3D11_TEXTURE2D_DESC& texture = rig.ledger.textures[0];
  EXPECT_EQ(texture.Width, desc.SampleWidth);
  EXPECT_EQ(texture.Height, desc.SampleHeight);
  EXPECT_EQ(texture.ArraySize, 4u);
  EXPECT_EQ(texture.Format, DXGI_FORMAT_NV12);
  EXPECT_EQ(texture.BindFlags, 0x208u);
  EXPECT_EQ(texture.CPUAccessFlags, UINT(D3D11_CPU_ACCESS_READ));
  // Holds while NT handle sharing is switched off, since the creator takes that setting as it is
  // at the call. With it on, a second flag joins this one, as the next test shows.
  EXPECT_EQ(texture.MiscFlags, UINT(D3D11_RESOURCE_MISC_SHARED));
  EXPECT_EQ(rig.ledger.outputViewSlices, (std::vector<UINT>{3, 2, 1, 0}));
  EXPECT_NE(rig.decoder->GetDecoder(), nullptr);
  EXPECT_NE(rig.decoder->GetVideoContext(), nullptr);
  // With a maximum of 0 the store makes no frame of its own, so taking from an empty pool yields
  // nothing.
  EXPECT_EQ(rig.decoder->GetStore()->GetMaximumSize(), 0);

  std::vector<CCountedPtr<CAbstractFrame>> frames;
  EXPECT_EQ(rig.TakeAll(frames), (std::vector<int32_t>{0, 1, 2, 3}));  // a fifth take yields none
  // The frames go back in the order 3, 1, 2 while slice 0 stays taken. Handing out the latest
  // first would give 2, 1, 3 and the oldest first 3, 1, 2, so the expected 1, 2, 3 can only come
  // from sorting by slice.
  frames[3].Clear();
  frames[1].Clear();
  frames[2].Clear();
  std::vector<CCountedPtr<CAbstractFrame>> again;
  EXPECT_EQ(rig.TakeAll(again), (std::vector<int32_t>{1, 2, 3}));
  // Frames out of the pool keep their texture when the decoder goes.
  rig.decoder.Clear();
  EXPECT_GT(rig.ledger.live.load(), 0);
  // The last references go after the decoder, so the rig's final count also covers frames that
  // outlive it.
  frames.clear();
  again.clear();
}

// With NT handles each frame owns its duplicate of the array's handle and
// the name; the decoder's own handle is closed before it returns.
TEST(Direct3D11VideoDecoder, EachFrameOwnsItsDuplicateOfTheNTHandle) {
  CVideoRig rig;
  rig.offer.profiles = Profiles({kPlain});
  int surfaces = 3;
  // Calls the constructor directly, because the creator has no parameter for the NT handle choice.
  // The catch needs the exact type: a thrown long would not match int.
  try {
    rig.decoder = new CDirect3D11VideoDecoder(rig.device, rig.Spec(), surfaces, true);
  } catch (int code) {
    FAIL() << "construction threw " << std::hex << code << "\n" << rig.AllLines();
  }
  EXPECT_EQ(rig.ledger.textures[0].MiscFlags,
            UINT(D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE));
  ASSERT_EQ(rig.ledger.ntHandles.size(), 1u);
  // GetHandleInformation serves as a probe for whether a handle is open. Windows may reuse the
  // value of a closed handle, so the probe runs right after construction, before the test does
  // anything else.
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(rig.ledger.ntHandles[0], &flags)) << "the array's own handle is still open";
  EXPECT_NE(rig.ledger.ntHandleNames[0].find(L"D3D11DecoderFrame"), std::wstring::npos);

  std::vector<CCountedPtr<CAbstractFrame>> frames;
  ASSERT_EQ(rig.TakeAll(frames), (std::vector<int32_t>{0, 1, 2}));
  std::vector<HANDLE> handles;
  for (const auto& frame : frames) {
    auto* d3d = dynamic_cast<CDirect3D11Frame*>(frame.Get());
    CDirect3D11FrameShareDescription share;
    ASSERT_EQ(d3d->GetShareDescription(share, true), S_OK);
    ASSERT_NE(share.mNTHandle, nullptr);
    EXPECT_TRUE(GetHandleInformation(share.mNTHandle, &flags));
    // All frames are still held in the vector, so no handle has been closed and its value reused;
    // equal values would mean that two frames share one handle.
    for (HANDLE other : handles) EXPECT_NE(share.mNTHandle, other);
    handles.push_back(share.mNTHandle);
    EXPECT_EQ(std::string(share.mName.GetText()).find("D3D11DecoderFrame") == std::string::npos, false);
  }
}

TEST(Direct3D11VideoDecoder, SharedHandleFailureReleasesTheCandidate) {
  CVideoRig rig;
  rig.offer.profiles = Profiles({kPlain});
  // This step is reached only with NT handles on, hence the direct construction below. The
  // constructor throws before the assignment, so the rig's decoder stays empty and its destructor
  // checks that the texture and views were released.
  rig.failures.createSharedHandle = E_ACCESSDENIED;
  int surfaces = 2;
  EXPECT_THROW(rig.decoder = new CDirect3D11VideoDecoder(rig.device, rig.Spec(), surfaces, true), int);
  EXPECT_TRUE(rig.Logged("D3D11 decoder instantiation failed with result 80070005.")) << rig.AllLines();
}

// Specs and counts the decoder refuses before it asks the adapter anything.
TEST(Direct3D11VideoDecoder, RefusedSpecs) {
  CVideoRig rig;
  rig.offer.profiles = Profiles({kPlain});
  CAbstractFrameSpec otherAdapter = rig.Spec();
  // Built from the same arguments as the rig's adapter but a separate object. It must still be
  // refused, so a matching description is not enough.
  const CAbstractAdapterIDPtr stranger(new CFakeAdapterID(kGPUManufacturerCPU, "GPU", 1));
  otherAdapter.SetAdapterID(stranger.Get());
  CAbstractFrameSpec huge = rig.Spec();
  CImageTraits hugeTraits = huge.GetTraits();
  // The width itself is INT32_MAX and within range; only rounding it up for alignment passes the
  // limit. The assertion below confirms that, as otherwise the case would test nothing.
  hugeTraits.SetSize(0x7FFFFFFF, 32);
  hugeTraits.SetAlignBits(4, 4);
  ASSERT_GT(hugeTraits.GetAllocationWidth(), int64_t(0x7FFFFFFF));
  huge.SetTraits(hugeTraits);
  struct Case {
    const char* name;
    CAbstractFrameSpec spec;
    int surfaces;
    UlqResult result;
  };
  // Unusable specs give kResultUnexpected, and counts outside 1 to 2048 give E_INVALIDARG; 0 and
  // 2049 are the values just beyond each end.
  const std::vector<Case> cases = {
      {"subtype Default", rig.Spec(kFormatNV12, kMapModeTarget, kFrameSubtypeDefault), 4, kResultUnexpected},
      {"no DXGI format", rig.Spec(kFormatNV21), 4, kResultUnexpected},
      {"another adapter", otherAdapter, 4, kResultUnexpected},
      {"a width beyond 32 bits", huge, 4, kResultUnexpected},
      {"no surfaces", rig.Spec(), 0, UlqResult(E_INVALIDARG)},
      {"negative surfaces", rig.Spec(), -1, UlqResult(E_INVALIDARG)},
      {"more surfaces than an array holds", rig.Spec(), 2049, UlqResult(E_INVALIDARG)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.Make(c.spec, c.surfaces), c.result);
    EXPECT_FALSE(rig.decoder);
  }
  // One rig serves all the cases, so these two checks cover every refusal together: nothing was
  // allocated and no profile was read.
  EXPECT_TRUE(rig.ledger.textures.empty());
  EXPECT_EQ(rig.fake->Video().profileReads, 0);
  // The message contains the spec's description, so only its fixed start and the final full stop
  // are compared. The prefix test comes first, which also guarantees that back() is not called on
  // an empty text.
  bool logged = false;
  for (const CRecordedLine& line : rig.recorder->Lines())
    logged |= line.level == kLogError && line.text.rfind("D3D11 decoder does not support spec ", 0) == 0 &&
              line.text.back() == '.';
  EXPECT_TRUE(logged) << rig.AllLines();
  CDirect3D11VideoDecoderPtr none;
  int surfaces = 4;
  CAbstractFrameSpec spec = rig.Spec();
  // The missing device comes back as a result code, since the creator turns the constructor's
  // exception into one.
  EXPECT_EQ(CDirect3D11VideoDecoderCreator::New(none, CDirect3D11DevicePtr(), spec, surfaces), kResultPointer);
}

TEST(Direct3D11VideoDecoderSignatures, CreatorKey) {
  // The key spells out the class and every constructor argument, references included. Changing a
  // parameter type of the creator changes this text, and with it the key that hardware decoding
  // uses.
  EXPECT_STREQ(CDirect3D11VideoDecoderCreator::Text(),
               "TSignatureIDString<class CDirect3D11VideoDecoder,class CCountedPtr<class CDirect3D11Device>,"
               "class CAbstractFrameSpec &,int &>::Get");
}

}  // namespace
